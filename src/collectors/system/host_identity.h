// Who the host is, as its kernel reports it: host name, kernel version, architecture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::collectors::system {

// Nothing when the kernel does not give one (registration then sends
// "unknown-linux-device"). Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> host_name();

// The kernel release, e.g. "6.1.0-18-amd64".
std::optional<std::string> kernel_version();

// The machine the kernel reports (e.g. "x86_64"), or build_architecture() when it cannot.
std::string architecture();

// The architecture this agent was compiled for.
std::string_view build_architecture();

}  // namespace larkspire::collectors::system
