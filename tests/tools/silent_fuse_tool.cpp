// larkspire-silent-fuse MOUNT_POINT: the tests' silent FUSE server as a program of its own, for
// checks that run outside the test binary (a service manager's stop and restart with a size
// query stuck inside it). Mounts on MOUNT_POINT in its own mount namespace as it is, then takes
// commands on standard input, one a line, answering each on standard output:
//   wait N    waits up to 60 s until N STATFS requests have been read: "statfs N" or "timeout"
//   answer    answers the held requests and every later one: "answered"
// At the end of its input it closes the device (held requests fail), unmounts and exits.
#include <iostream>
#include <string>

#include "support/silent_fuse.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: larkspire-silent-fuse MOUNT_POINT\n";
    return 2;
  }
  std::string why_not;
  auto fuse = larkspire::support::SilentFuse::mount(argv[1], why_not);
  if (fuse == nullptr) {
    std::cout << "cannot mount: " << why_not << std::endl;
    return 1;
  }
  std::cout << "mounted" << std::endl;
  for (std::string command; std::cin >> command;) {
    if (command == "wait") {
      int n = 0;
      std::cin >> n;
      const bool seen = fuse->wait_for_statfs(n, std::chrono::seconds(60));
      std::cout << (seen ? "statfs " + std::to_string(fuse->statfs_requests()) : "timeout")
                << std::endl;
    } else if (command == "answer") {
      fuse->answer();
      std::cout << "answered" << std::endl;
    } else {
      std::cout << "unknown command " << command << std::endl;
    }
  }
  fuse->die();
  return 0;
}
