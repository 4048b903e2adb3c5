// The installed layout and the Debian package: what `cmake --install` and cpack produce from
// this build, checked with dpkg-deb and systemd-analyze.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/system/host_identity.h"
#include "support/agent_process.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/find_program.h"
#include "support/temp_dir.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The status stays -1 unless the program exits by itself, so a check for 0 also fails for one
// ended by a signal.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a tool to its end and collects both output streams. The program sees only the variables in
// `env` plus a PATH that AgentProcess adds, not the test runner's whole environment. After 120
// seconds it is killed, which is reported as -1.
ToolRun run(const fs::path& program, std::vector<std::string> args,
            std::map<std::string, std::string> env = {}) {
  support::AgentProcess process(program.string(), std::move(args), std::move(env));
  const support::AgentExit exit = process.wait(120s);
  return {exit.signal == 0 ? exit.status : -1, exit.out, exit.err};
}

// Throws when the tool is absent, which GoogleTest reports as a failure; the test is not skipped.
fs::path tool(const std::string& name) {
  const auto found = support::find_program(name);
  if (!found) throw std::runtime_error(name + " is not installed (scripts/bootstrap installs it)");
  return *found;
}

// The mask keeps the setuid, setgid and sticky bits beside the nine permission bits, so a 04755
// file does not pass for 0755. A path that cannot be examined gives 0, which matches none of the
// expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every setting the unit must carry, as "Key=value" lines.
constexpr std::array<std::string_view, 26> kUnitSettings = {
    "Documentation=man:larkspire-agent(8)",
    "Type=notify",
    "NotifyAccess=main",
    "TimeoutStartSec=90",
    "WatchdogSec=60",
    "WatchdogSignal=SIGKILL",
    "Restart=always",
    "RestartPreventExitStatus=78",
    "StateDirectory=larkspire-agent",
    "StateDirectoryMode=0700",
    "KillSignal=SIGINT",
    "KillMode=mixed",
    "NoNewPrivileges=yes",
    "PrivateMounts=yes",
    "ProtectSystem=strict",
    "ProtectHome=read-only",
    "PrivateTmp=yes",
    "ProtectKernelTunables=yes",
    "ProtectKernelModules=yes",
    "ProtectControlGroups=yes",
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6",
    "RestrictNamespaces=yes",
    "LockPersonality=yes",
    "MemoryDenyWriteExecute=yes",
    "SystemCallArchitectures=native",
    "WantedBy=multi-user.target",
};

// What the package and `file` must say for the architecture this build compiled for.
struct TargetNames {
  // Used both in the package's file name and in its Architecture field.
  std::string_view debian;
  std::string_view file;         // the machine as `file` names it
  std::string_view elf_class;    // "ELF 64-bit" or "ELF 32-bit"
  std::string_view interpreter;  // the dynamic loader; armhf's is the hard-float one
};

// An architecture without an entry throws, so a new build target needs its names added here before
// the package test can pass.
TargetNames target_names() {
  const std::map<std::string_view, TargetNames> known = {
      {"x86_64", {"amd64", "x86-64", "ELF 64-bit", "/lib64/ld-linux-x86-64.so.2"}},
      {"aarch64", {"arm64", "ARM aarch64", "ELF 64-bit", "/lib/ld-linux-aarch64.so.1"}},
      {"arm", {"armhf", "ARM", "ELF 32-bit", "/lib/ld-linux-armhf.so.3"}},
  };
  const auto found = known.find(collectors::system::build_architecture());
  if (found == known.end()) {
    throw std::runtime_error("no package names for " +
                             std::string(collectors::system::build_architecture()));
  }
  // The map is local, but the returned copy holds views of string literals, which outlive it.
  return found->second;
}

// Shared by the installed unit, whose paths lie under a temporary prefix, and the packaged one,
// whose paths are /usr/bin and /etc. A failed ASSERT leaves only this function; the calling test
// goes on.
void expect_unit_settings(const std::string& unit, const std::string& bindir,
                          const std::string& sysconfdir) {
  std::set<std::string> lines;
  std::istringstream in(unit);
  // Whole lines are compared, so a setting that is commented out or has extra text after it does
  // not count as present.
  for (std::string line; std::getline(in, line);) lines.insert(line);
  for (const std::string_view setting : kUnitSettings) {
    EXPECT_TRUE(lines.contains(std::string(setting))) << setting;
  }
  EXPECT_TRUE(lines.contains("ExecStart=" + bindir + "/larkspire-agent --service")) << unit;
  EXPECT_TRUE(lines.contains("EnvironmentFile=" + sysconfdir + "/larkspire-agent/agent.env"))
      << unit;
  // Nothing that would hide other processes or devices from the collectors and actions.
  for (const char* forbidden :
       {"ProtectProc=", "PrivateDevices=", "PrivateUsers=", "DynamicUser=", "ProcSubset="}) {
    // A search in the whole text, unlike the line checks above: the key may not appear even inside
    // a comment.
    EXPECT_EQ(unit.find(forbidden), std::string::npos) << forbidden;
  }
  // The bounding set only drops capabilities: never one that signals, opens devices, reads
  // other processes or lets apt-get change user.
  const std::regex bounding(R"(\nCapabilityBoundingSet=(.*)\n)");
  std::smatch dropped;
  ASSERT_TRUE(std::regex_search(unit, dropped, bounding)) << unit;
  // A leading `~` makes systemd keep every capability except those named. Without it the list
  // would mean the opposite, and the checks below would pass for the wrong reason.
  ASSERT_EQ(dropped[1].str().rfind('~', 0), 0U) << "a deny list: " << dropped[1];
  std::set<std::string> names;
  std::istringstream words(dropped[1].str().substr(1));
  for (std::string word; words >> word;) names.insert(word);
  for (const char* needed :
       {"CAP_KILL", "CAP_SYS_ADMIN", "CAP_SYS_RAWIO", "CAP_MKNOD", "CAP_SETUID", "CAP_SETGID",
        "CAP_DAC_OVERRIDE", "CAP_DAC_READ_SEARCH", "CAP_SYS_PTRACE", "CAP_FOWNER"}) {
    // A name in this set is taken away from the agent, so the capabilities it needs must be
    // absent.
    EXPECT_FALSE(names.contains(needed)) << needed;
  }
}

// Installs into a temporary prefix, then checks modes, unit settings and the environment file,
// installs again over an edited file, and finally has systemd-analyze judge the unit. The unit is
// checked after the reinstall, so it is the second copy that is judged.
TEST(PackageTest, InstallPlacesTheAgentAHardenedUnitAndTheEnvironmentFile) {
  support::TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  const ToolRun install = run(support::cmake_command(),
                              {"--install", support::build_dir(), "--prefix", prefix.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const fs::path agent = prefix / "bin/larkspire-agent";
  const fs::path unit = prefix / "lib/systemd/system/larkspire-agent.service";
  const fs::path env = prefix / "etc/larkspire-agent/agent.env";
  EXPECT_EQ(mode_of(agent), 0755U);
  EXPECT_EQ(mode_of(unit), 0644U);
  EXPECT_EQ(mode_of(env), 0600U) << "the environment file holds the registration code";
  const std::string unit_text = support::read_file(unit);
  // The expected paths follow the prefix, so the unit must be written with the directory given at
  // install time and not one fixed when the build was configured.
  expect_unit_settings(unit_text, (prefix / "bin").string(), (prefix / "etc").string());
  // Every variable of the agent is documented in the example file.
  const std::string env_text = support::read_file(env);
  // Looks for the bare name, so a commented-out example line is enough to document a variable.
  for (const char* variable :
       {"LARKSPIRE_BACKEND_URL", "LARKSPIRE_REGISTRATION_CODE", "LARKSPIRE_COMMAND_PUBLIC_KEY",
        "LARKSPIRE_UPDATE_MANIFEST_URL", "LARKSPIRE_UPDATE_PUBLIC_KEY", "LARKSPIRE_STATE_DIR",
        "LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "LARKSPIRE_REQUEST_TIMEOUT_SECONDS",
        "LARKSPIRE_CONFIGURATION_REFRESH_CYCLES", "LARKSPIRE_REMOTE_ACTION_POLL_CYCLES",
        "LARKSPIRE_UPDATE_CHECK_CYCLES", "LARKSPIRE_BUFFER_MAX_FILES", "LARKSPIRE_USE_SYSTEM_PROXY",
        "LARKSPIRE_DIAGNOSTICS", "LARKSPIRE_LOG"}) {
    EXPECT_NE(env_text.find(variable), std::string::npos) << variable;
  }

  // An operator's edited environment file survives a reinstall.
  support::write_file(env, "LARKSPIRE_REGISTRATION_CODE=kept\n");
  // The same prefix again, so the install meets the file that was just changed.
  ASSERT_EQ(run(support::cmake_command(),
                {"--install", support::build_dir(), "--prefix", prefix.string()})
                .status,
            0);
  EXPECT_EQ(support::read_file(env), "LARKSPIRE_REGISTRATION_CODE=kept\n");

  // The installed unit names paths that exist, so verify checks the real thing; warnings
  // (an unknown key, a bad value) go to standard error without changing the status. Its
  // Documentation= page must be found by man where it was installed.
  const fs::path analyze = tool("systemd-analyze");
  const ToolRun verify =
      run(analyze, {"verify", unit.string()}, {{"MANPATH", (prefix / "share/man").string()}});
  EXPECT_EQ(verify.status, 0) << verify.err;
  // Standard error must be empty as well, because a zero status alone would let warnings through.
  EXPECT_EQ(verify.err, "") << "systemd-analyze verify found problems";

  // With --offline=true the unit file itself is rated, so the service need not be installed on the
  // machine running the test.
  const ToolRun security = run(analyze, {"security", "--offline=true", unit.string()});
  ASSERT_EQ(security.status, 0) << security.err;
  std::smatch level;
  // The first group takes the number and the second the word after it; for a line ending in ": 4.2
  // OK" they are 4.2 and OK.
  ASSERT_TRUE(std::regex_search(security.out, level,
                                std::regex(R"(Overall exposure level for \S+: ([0-9.]+) (\w+))")))
      << security.out;
  // Printed on success too, so a slow rise in exposure can be seen before it leaves the accepted
  // levels.
  std::printf("systemd-analyze security: exposure %s %s\n", level[1].str().c_str(),
              level[2].str().c_str());
  // Any other word fails the test, including one that systemd might introduce later.
  const std::set<std::string> acceptable = {"SAFE", "OK", "MEDIUM"};
  EXPECT_TRUE(acceptable.contains(level[2])) << security.out;
}

// gzip -9n, as lintian wants it: maximum compression, no file name or time stamp inside, so
// that the same sources give the same bytes.
void expect_reproducible_gzip(const fs::path& file) {
  const std::string bytes = support::read_file(file);
  // The fixed gzip header is ten bytes long, so after this check the indexes below are in range.
  // It is an ASSERT because a shorter file would make them read past the end.
  ASSERT_GE(bytes.size(), 10U) << file;
  EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << file << ": not gzip";
  // Bit 0x08 of the flags byte says that a file name follows the header. Only this bit is tested;
  // other flags do not matter here.
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]) & 0x08U, 0U) << file << ": holds a file name";
  // A zero time stamp field means that none is recorded, so two builds at different times can give
  // equal bytes.
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << file << ": holds a time stamp";
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 2U) << file << ": not gzip -9";
}

// Builds the package in a temporary directory and examines it from several sides: the file
// listing, the control data, the unpacked files and a first run of the packaged binary. Nothing is
// installed on the machine.
TEST(PackageTest, DebianPackageHoldsTheAgentItsEnabledUnitItsDocumentsAndNothingElse) {
  support::TempDir dir;
  const ToolRun pack =
      run(support::cpack_command(),
          {"--config", support::build_dir() + "/CPackConfig.cmake", "-B", dir.path().string()});
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  const TargetNames target = target_names();
  // On x86_64 this is larkspire-agent_1.0.1_amd64.deb. The version is written out, so it must
  // change together with the package's version.
  const fs::path deb =
      dir.path() / ("larkspire-agent_1.0.1_" + std::string(target.debian) + ".deb");
  ASSERT_TRUE(fs::exists(deb)) << pack.out;

  const fs::path dpkg_deb = tool("dpkg-deb");
  const ToolRun contents = run(dpkg_deb, {"--contents", deb.string()});
  ASSERT_EQ(contents.status, 0) << contents.err;
  // "mode owner size date time path" per line; directories end in "/".
  std::map<std::string, std::string> files;
  std::istringstream in(contents.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string mode;
    std::string owner;
    std::string size;
    std::string date;
    std::string time;
    std::string path;
    // Fields are split at white space, so a path is read only up to its first space; the expected
    // paths have none.
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    // Directories are checked for their owner above but left out of the map, so the list below
    // names files only.
    if (path.back() != '/') files[path] = mode;
  }
  // The maps must be equal, so a missing file, an extra one and a wrong mode all fail here.
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/larkspire-agent", "-rwxr-xr-x"},
      {"./usr/lib/systemd/system/larkspire-agent.service", "-rw-r--r--"},
      {"./etc/larkspire-agent/agent.env", "-rw-------"},
      {"./usr/share/man/man8/larkspire-agent.8.gz", "-rw-r--r--"},
      {"./usr/share/doc/larkspire-agent/copyright", "-rw-r--r--"},
      {"./usr/share/doc/larkspire-agent/changelog.gz", "-rw-r--r--"},
      {"./usr/share/lintian/overrides/larkspire-agent", "-rw-r--r--"},
  };
  EXPECT_EQ(files, expected) << contents.out;
  // Looks in the raw listing because an empty directory under /var would not show up in the map of
  // files.
  EXPECT_EQ(contents.out.find("./var/"), std::string::npos)
      << "the state directory appears when the service first starts";

  const fs::path control = dir.path() / "control";
  ASSERT_EQ(run(dpkg_deb, {"--control", deb.string(), control.string()}).status, 0);
  const std::string fields = support::read_file(control / "control");
  // The added newline lets the field match at the start of a line even if it comes first, and the
  // final one makes the value match in full.
  EXPECT_NE(("\n" + fields).find("\nArchitecture: " + std::string(target.debian) + "\n"),
            std::string::npos)
      << fields;
  // Only the start of a name has to match, so a suffixed package such as libcurl4t64 is accepted
  // for libcurl4.
  for (const char* dependency :
       {"libcurl4", "libsodium23", "libidn2-0", "libssl3", "libstdc++6", "init-system-helpers"}) {
    EXPECT_NE(fields.find(dependency), std::string::npos) << dependency << "\n" << fields;
  }
  // The whole content is compared, so the environment file must be the only entry. dpkg does not
  // silently overwrite a listed file that the operator has changed.
  EXPECT_EQ(support::read_file(control / "conffiles"), "/etc/larkspire-agent/agent.env\n");
  const std::string postinst = support::read_file(control / "postinst");
  EXPECT_NE(postinst.find("deb-systemd-helper enable larkspire-agent.service"), std::string::npos);
  EXPECT_EQ(postinst.find("deb-systemd-invoke start"), std::string::npos)
      << "installing enables the service but does not start it";
  EXPECT_EQ(mode_of(control / "postinst"), 0755U);

  const fs::path root = dir.path() / "root";
  // Extracting unpacks the files without running the package's scripts, so the host's services are
  // not touched.
  ASSERT_EQ(run(dpkg_deb, {"--extract", deb.string(), root.string()}).status, 0);
  expect_unit_settings(support::read_file(root / "usr/lib/systemd/system/larkspire-agent.service"),
                       "/usr/bin", "/etc");
  expect_reproducible_gzip(root / "usr/share/man/man8/larkspire-agent.8.gz");
  expect_reproducible_gzip(root / "usr/share/doc/larkspire-agent/changelog.gz");
  const ToolRun file = run(tool("file"), {"--brief", (root / "usr/bin/larkspire-agent").string()});
  EXPECT_EQ(file.out.rfind(std::string(target.elf_class) + " LSB ", 0), 0U) << file.out;
  // The trailing comma matters for 32-bit ARM: without it ", ARM" would also match ", ARM
  // aarch64".
  EXPECT_NE(file.out.find(", " + std::string(target.file) + ","), std::string::npos) << file.out;
  EXPECT_NE(file.out.find("interpreter " + std::string(target.interpreter) + ","),
            std::string::npos)
      << file.out;
  // No registration code is given, so the expected result is an exit with status 1 and a message
  // naming the variable. Reaching that message shows that the binary loads its libraries and runs.
  const ToolRun first_start = run(root / "usr/bin/larkspire-agent", {},
                                  {{"LARKSPIRE_STATE_DIR", (dir.path() / "state").string()}});
  EXPECT_EQ(first_start.status, 1);
  EXPECT_NE(first_start.err.find("LARKSPIRE_REGISTRATION_CODE is required"), std::string::npos)
      << "the packaged binary runs: " << first_start.err;
}

}  // namespace
}  // namespace larkspire::test
