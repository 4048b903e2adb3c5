/*
 * Checks which directories hashed_trust_directory accepts, by building a real one on disk for each
 * row and asking about it. The accepted rows hold a name of eight lower-case hex digits, a dot and
 * a decimal counter, as in 5ad8a5d6.0, and the path then comes back unchanged.
 */
#include "api/trust_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::api {
namespace {

TEST(TrustDirectoryTest, OnlyADirectoryWithHashedLinksIsUsed) {
  const struct {
    const char* label;
    std::vector<std::string> files;  // nothing at all when it holds "-"
    bool used;
  } cases[] = {
      {"missing", {"-"}, false},
      {"empty", {}, false},
      {"bundle only", {"ca-certificates.crt", "Some_Root_CA.pem"}, false},
      {"hashed link", {"ca-certificates.crt", "5ad8a5d6.0"}, true},
      {"second link of a hash", {"5ad8a5d6.12"}, true},
      {"upper-case hex", {"5AD8A5D6.0"}, false},
      {"seven hex digits", {"5ad8a5d.0"}, false},
      {"no counter", {"5ad8a5d6."}, false},
      {"revocation list form", {"5ad8a5d6.r0"}, false},
  };
  for (const auto& c : cases) {
    support::TempDir tmp;
    const std::filesystem::path dir = tmp.path() / "certs";
    // The "-" row leaves certs uncreated, whereas an empty list still creates it, so a missing
    // directory and an empty one are tested apart.
    if (c.files != std::vector<std::string>{"-"}) {
      std::filesystem::create_directory(dir);
      for (const auto& name : c.files) support::write_file(dir / name, "x");
    }
    const auto chosen = hashed_trust_directory(dir.c_str());
    EXPECT_EQ(chosen.has_value(), c.used) << c.label;
    // The check above does not stop the test on a mismatch, so an empty result must not be
    // dereferenced.
    if (chosen) {
      EXPECT_EQ(*chosen, dir.string()) << c.label;
    }
  }
}

}  // namespace
}  // namespace larkspire::api
