/*
 * Builds the reply by plain concatenation without escaping, so a batch id must not hold quotes,
 * backslashes or control characters.
 */
#include "support/backend_replies.h"

#include <cstdio>

namespace larkspire::support {

std::string telemetry_accepted(std::string_view batch_id, bool duplicate) {
  return "{\"data\":{\"batch_id\":\"" + std::string(batch_id) +
         "\",\"duplicate\":" + (duplicate ? "true" : "false") + "}}";
}

std::string numbered_batch_id(int n) {
  // An id takes 36 characters and the terminator; n = 7 ends in 000000000007.
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

}  // namespace larkspire::support
