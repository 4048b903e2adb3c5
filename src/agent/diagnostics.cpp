/*
 * Performs a single collection over all modules and logs a summary: host facts and the number of
 * metrics and snapshots, not their contents. The operating-system text is logged in a quoted,
 * escaped form that keeps a missing value apart from an empty one.
 */
#include "base/utf8.h"
#include "agent/diagnostics.h"

#include <cstdint>
#include <cstdio>

#include "collectors/module_keys.h"
#include "collectors/system/host_identity.h"
#include "collectors/system/os_release.h"
#include "collectors/system/text.h"
#include "log/log.h"

namespace larkspire::agent {
namespace {

// The longest code point, 10ffff, makes 10 characters, so the buffer cannot overflow.
void append_hex_escape(std::string& out, std::uint32_t code) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

// A missing text gives None without quotes, an empty one Some(""). A text that itself reads None
// is still distinct, as it appears inside Some("...").
std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  // Decoding below relies on well-formed UTF-8.
  const std::string valid = base::utf8_lossy(*text);
  std::string out = "Some(\"";
  for (std::size_t i = 0; i < valid.size();) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    // Tested from the longest form down, because a 4-byte lead also satisfies the smaller bounds.
    // The mask removes the length marker from the lead byte.
    if (lead >= 0xF0) {
      length = 4;
      code = lead & 0x07U;
    } else if (lead >= 0xE0) {
      length = 3;
      code = lead & 0x0FU;
    } else if (lead >= 0xC0) {
      length = 2;
      code = lead & 0x1FU;
    }
    // Each following byte adds 6 bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 = 233, which is
    // U+00E9. Reading ahead stays in bounds only because the text was made well-formed above.
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3FU);
    }
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
          append_hex_escape(out, code);
        } else {
          out.append(valid, i, length);
        }
    }
    i += length;
  }
  out += "\")";
  return out;
}

// The root is used only for the operating-system text; the registry arrives already set up by the
// caller.
void run_diagnostics(collectors::CollectorRegistry& registry, std::string_view root) {
  const model::CollectorOutput output = registry.collect(collectors::all_module_keys());
  log::info(log::kAgent, "agent_diagnostics_completed",
            {{"os", debug_optional_text(collectors::system::long_os_version(root))},
             {"architecture", collectors::system::architecture()},
             {"metrics", output.metrics.size()},
             {"snapshots", output.snapshots.size()}});
}

}  // namespace larkspire::agent
