// A child that escapes its process group before its deadline: it joins its parent's group
// (the only other group of its session it may join) and sleeps far past any limit. With a
// background child started first, the group it led is not empty: that child stays in it.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <fstream>
#include <string>

namespace larkspire::support {

enum class GroupLeaver { kAlone, kWithBackgroundChild };

// A /bin/sh script body for that child. Once it has left its group it writes "PID BGPID" to
// `pid_file` (BGPID 0 without a background child).
inline std::string group_leaver_script(GroupLeaver shape, const std::string& pid_file) {
  const char* with_background = shape == GroupLeaver::kWithBackgroundChild ? "1" : "0";
  return std::string("exec /usr/bin/perl -e '") +
         "my $bg = 0; if ($ARGV[1]) { $bg = fork(); exec(\"/bin/sleep\", \"30\") if $bg == 0; }"
         "setpgrp(0, getpgrp(getppid())) or die; open(my $f, \">\", $ARGV[0]) or die;"
         "print $f \"$$ $bg\"; close($f); sleep 30' '" +
         pid_file + "' " + with_background;
}

struct LeaverPids {
  pid_t child = 0;
  pid_t background = 0;
};

// What the child wrote; zeros when it never got that far.
inline LeaverPids read_leaver_pids(const std::string& pid_file) {
  LeaverPids pids;
  std::ifstream in(pid_file);
  in >> pids.child >> pids.background;
  return pids;
}

// Ends what a failed run may have left, so a failing test does not leak sleepers.
inline void kill_leftovers(const LeaverPids& pids) {
  if (pids.child > 0) ::kill(pids.child, SIGKILL);
  if (pids.background > 0) ::kill(pids.background, SIGKILL);
}

}  // namespace larkspire::support
