// Start-up handshake for the httplib servers of the test support code.
#pragma once

namespace httplib {
class Server;
}

namespace larkspire::support {

// Returns once the server's accept loop runs. httplib's stop() does nothing before that point,
// so a server stopped right after start would otherwise keep its thread alive for good.
// Throws std::runtime_error when the loop has not started within five seconds.
void wait_until_running(const httplib::Server& server);

}  // namespace larkspire::support
