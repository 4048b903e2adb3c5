/*
 * Pins the text that status_text gives for a status code: the number, a space, and either the
 * reason phrase or a fixed placeholder. The table holds both kinds, so a reworded phrase or a code
 * that gains one shows up as a failed row.
 */
#include "api/status_text.h"

#include <gtest/gtest.h>

namespace larkspire::api {
namespace {

TEST(StatusTextTest, ClassicReasonPhrasesAndUnknownCodes) {
  // The number is kept for codes without a phrase as well, so 299 reads "299 <unknown status
  // code>" and not just the placeholder.
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      // The classic names, not the newer renames (Content Too Large, Unprocessable Content...).
      {413, "413 Payload Too Large"},
      {414, "414 URI Too Long"},
      {416, "416 Range Not Satisfiable"},
      {418, "418 I'm a teapot"},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Entity"},
      {425, "425 Too Early"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {511, "511 Network Authentication Required"},
      // Registered as unused or never assigned.
      {299, "299 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {420, "420 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.code), c.text) << c.code;
  }
}

}  // namespace
}  // namespace larkspire::api
