// Texts that may quote a URL (a library's error message echoing a proxy setting) shown without
// the user and password a URL may carry.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::base {

// `text` with the user information of every "scheme://user:password@host" in it replaced by
// "***": "Unsupported proxy scheme for 'foo://***@proxy:3128'".
std::string redact_url_credentials(std::string_view text);

}  // namespace larkspire::base
