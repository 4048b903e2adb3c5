// HTML text escaping: everything an agent or an operator sent goes through here before it
// reaches the status page.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::devtools::dev_backend {

// Escapes & < > " ' (safe in element content and quoted attribute values), replaces invalid
// UTF-8 with U+FFFD and control characters other than tab and line feed with "?".
std::string escape_html(std::string_view text);

}  // namespace larkspire::devtools::dev_backend
