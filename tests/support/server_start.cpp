#include "support/server_start.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace larkspire::support {

void wait_until_running(const httplib::Server& server) {
  // httplib offers no notification for this; the loop starts within microseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("test server: accept loop did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace larkspire::support
