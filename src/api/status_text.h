// The text form of an HTTP status in every API error message: "503 Service Unavailable".
#pragma once

#include <string>

namespace larkspire::api {

// The code, a space and its standard reason phrase, taken from the code alone (never from the
// reply's status line). Phrases are the classic ones ("413 Payload Too Large", "422 Unprocessable
// Entity"); a code without one gets "<unknown status code>", e.g. "299 <unknown status code>".
[[nodiscard]] std::string status_text(int code);

}  // namespace larkspire::api
