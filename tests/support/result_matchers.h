// Matchers for anything shaped like base::Result (tl::expected with an error that has
// message()): a failed check says what the result was instead of a bare "false".
//   EXPECT_THAT(load(), IsOk());
//   EXPECT_THAT(parse("x"), FailsWith("invalid number"));   // the outermost message
#pragma once

#include <gmock/gmock.h>

#include <string>

namespace larkspire::support {

MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with \"" << arg.error().message() << "\"";
  return false;
}

MATCHER_P(FailsWith, message, "fails with \"" + std::string(message) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with \"" << arg.error().message() << "\"";
  return arg.error().message() == message;
}

}  // namespace larkspire::support
