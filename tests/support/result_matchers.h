// Matchers for anything shaped like base::Result (tl::expected with an error that has
// message() and chain()): a failure prints the error or the value instead of a bare "false".
//   EXPECT_THAT(load(), IsOk());
//   EXPECT_THAT(parse("x"), FailsWith("invalid number"));   // the outermost message
//   EXPECT_THAT(save(), FailsWithChain({"cannot save", "disk full"}));
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace larkspire::support {

MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with \"" << arg.error().message() << "\"";
  return false;
}

MATCHER_P(FailsWith, message,
          "fails with \"" + std::string(message) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with \"" << arg.error().message() << "\"";
  return arg.error().message() == message;
}

MATCHER_P(FailsWithChain, chain, "fails with the given chain of messages") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  const std::vector<std::string> expected(chain.begin(), chain.end());
  *result_listener << "failed with";
  for (const std::string& m : arg.error().chain()) *result_listener << " \"" << m << "\"";
  return arg.error().chain() == expected;
}

}  // namespace larkspire::support
