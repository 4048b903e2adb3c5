// Replaces the HTTP reply on one server-side connection with arbitrary bytes, so a test can
// make the backend close mid-reply or speak something that is not HTTP.
#pragma once

#include <string_view>

namespace larkspire::support {

// Finds this process's socket of the TCP connection from 127.0.0.1:`remote_port` to our
// `local_port`, writes `bytes` to it and shuts the connection down. The descriptor number
// then points at /dev/null, so the server that owns it fails its own later writes and reads
// quietly (no SIGPIPE) and closes it as usual. Plain TCP only: on a TLS connection the bytes would
// bypass the encryption. False when no such connection is found.
bool send_raw_and_close(int local_port, int remote_port, std::string_view bytes);

}  // namespace larkspire::support
