/*
 * Exercises UpdateVerifier from key text to upgrade decision. A verifier is created from a
 * base64url public key, verify checks a manifest's signature over its version, URL and digest, and
 * is_newer adds the URL scheme and a version comparison on top of that. The tests sign manifests
 * with keys made from fixed seed bytes, then alter fields or signatures to reach one particular
 * failure. Errors are compared as chains of messages, outermost first, so the wording and the
 * attached cause are both pinned.
 */
#include "update/update_verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/base64url.h"
#include "base/json_read.h"
#include "support/ed25519_signer.h"
#include "support/result_matchers.h"
#include "support/signed_manifest.h"

namespace larkspire::update {
namespace {

using support::Ed25519Signer;
using support::FailsWith;
using support::IsOk;

// Gives unpadded text: 32 bytes become 43 characters, 64 bytes become 86. The tests below encode
// signatures with it as well as keys.
std::string key_text(std::vector<std::uint8_t> bytes) { return base::base64url_encode(bytes); }

// An Ed25519 key is y in little-endian order, with the sign of x in the top bit of the last byte.
// So `first` sets the low byte of y, and a `last` of 0x80 sets only the sign: (1, 0x80) is y = 1
// with x marked negative.
std::vector<std::uint8_t> key_bytes(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> bytes(32, 0);
  bytes.front() = first;
  bytes.back() = last;
  return bytes;
}

// The signature covers the three fields joined by single LFs, with none at the end. It is made
// once, here: a caller that changes a field afterwards holds a manifest whose signature no longer
// fits. The default digest is no real SHA-256, which is enough because the verifier treats it as
// text to be signed.
UpdateManifest manifest_signed_by(const Ed25519Signer& signer, const std::string& version,
                                  const std::string& url, const std::string& sha256 = "abc123") {
  UpdateManifest manifest{.version = version, .url = url, .sha256 = sha256, .signature = {}};
  manifest.signature = signer.sign_text(version + "\n" + url + "\n" + sha256);
  return manifest;
}

TEST(UpdateVerifierTest, KeyConstruction) {
  // Offsets in the expected texts count from zero. A 32-byte key takes 43 characters, so an
  // appended "=" (ASCII 61) stands at offset 43; in "key with spaces" the first space (ASCII 32)
  // is at offset 3. The rows of 31 and 33 bytes are well-formed base64url, so they get past
  // decoding and fail on length.
  const struct {
    std::string text;
    std::vector<std::string> chain;  // empty: constructs
  } cases[] = {
      {Ed25519Signer::with_seed_byte(7).public_key_text(), {}},
      // All zeros is y = 0, a point of small order: it constructs and never verifies.
      {key_text(std::vector<std::uint8_t>(32, 0)), {}},
      {Ed25519Signer::with_seed_byte(7).public_key_text() + "=",
       {"update public key is not valid base64url", "Invalid symbol 61, offset 43."}},
      {"key with spaces",
       {"update public key is not valid base64url", "Invalid symbol 32, offset 3."}},
      {"", {"update public key has an invalid length"}},
      {key_text(std::vector<std::uint8_t>(31, 1)), {"update public key has an invalid length"}},
      {key_text(std::vector<std::uint8_t>(33, 1)), {"update public key has an invalid length"}},
      // y = 2: (y^2 - 1) / (d y^2 + 1) has no square root.
      {key_text(key_bytes(2, 0)),
       {"update public key is invalid", "the key does not decode to a point of the Ed25519 curve"}},
      // y = p, the non-canonical form of 0.
      {key_text({0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
       {"update public key is invalid", "the key does not decode to a point of the Ed25519 curve"}},
      // y = 1 gives x = 0, which has no negative form.
      {key_text(key_bytes(1, 0x80)),
       {"update public key is invalid", "the key does not decode to a point of the Ed25519 curve"}},
  };
  for (const auto& c : cases) {
    auto verifier = UpdateVerifier::create(c.text);
    if (c.chain.empty()) {
      EXPECT_TRUE(verifier) << c.text << ": " << verifier.error().message();
    } else {
      // Must stop the test when creation succeeds, since the next line reads error().
      ASSERT_FALSE(verifier) << c.text;
      EXPECT_EQ(verifier.error().chain(), c.chain) << c.text;
    }
  }
}

TEST(UpdateVerifierTest, SignatureChecks) {
  const Ed25519Signer signer = Ed25519Signer::with_seed_byte(7);
  const UpdateVerifier verifier = UpdateVerifier::create(signer.public_key_text()).value();
  const UpdateManifest good = manifest_signed_by(signer, "1.0.2", "https://example.com/a.deb");
  // Pins the exact bytes that signers must reproduce; the cases below each depart from them in one
  // respect.
  EXPECT_EQ(signed_message(good), "1.0.2\nhttps://example.com/a.deb\nabc123");
  EXPECT_TRUE(verifier.verify(good));

  // Leaves the fields of `good` alone and signs some other message with the right key. Such a
  // signature is genuine, so a refusal shows that the verifier rebuilds the message from the
  // fields byte for byte.
  const auto signed_over = [&](const std::string& message) {
    UpdateManifest m = good;
    m.signature = signer.sign_text(message);
    return m;
  };
  // The reverse of signed_over: works on a copy of `good` and changes it after signing, so either
  // the fields or the signature text no longer match. `good` itself stays intact for the next row.
  const auto with = [&](auto change) {
    UpdateManifest m = good;
    change(m);
    return m;
  };
  const std::string bad = "update manifest signature verification failed";
  const std::string bad_text = "update signature is not valid base64url";
  const std::string bad_length = "update signature has an invalid length";
  // 63 and 65 bytes encode to valid text of 84 and 87 characters, so these rows reach the length
  // check and not the base64url error. The '+' in another row belongs to the standard base64
  // alphabet, where base64url has '-'.
  const std::vector<std::uint8_t> sixty_three(63, 1);
  const std::vector<std::uint8_t> sixty_five(65, 1);
  const struct {
    const char* name;
    UpdateManifest manifest;
    std::string message;
  } cases[] = {
      {"trailing LF", signed_over(signed_message(good) + "\n"), bad},
      {"CRLF", signed_over("1.0.2\r\nhttps://example.com/a.deb\r\nabc123"), bad},
      {"reordered", signed_over("https://example.com/a.deb\n1.0.2\nabc123"), bad},
      {"no separators", signed_over("1.0.2https://example.com/a.debabc123"), bad},
      {"url changed", with([](UpdateManifest& m) { m.url = "https://example.com/b.deb"; }), bad},
      {"sha256 changed", with([](UpdateManifest& m) { m.sha256 = "abc124"; }), bad},
      {"version changed", with([](UpdateManifest& m) { m.version = "1.0.3"; }), bad},
      {"other key",
       manifest_signed_by(Ed25519Signer::with_seed_byte(8), "1.0.2", "https://example.com/a.deb"),
       bad},
      {"padded", with([](UpdateManifest& m) { m.signature += "=="; }), bad_text},
      {"outside the alphabet", with([](UpdateManifest& m) { m.signature[10] = '+'; }), bad_text},
      {"63 bytes", with([&](UpdateManifest& m) { m.signature = key_text(sixty_three); }),
       bad_length},
      {"65 bytes", with([&](UpdateManifest& m) { m.signature = key_text(sixty_five); }),
       bad_length},
      {"empty", with([](UpdateManifest& m) { m.signature.clear(); }), bad_length},
  };
  for (const auto& c : cases) {
    auto verified = verifier.verify(c.manifest);
    ASSERT_THAT(verified, FailsWith(c.message)) << c.name;
    // Two entries are the outer message and one cause beneath it.
    EXPECT_EQ(verified.error().chain().size(), 2U) << c.name << ": the cause travels along";
  }
  // Index 1 is the cause, which names the actual length; the outer message is the same for 63 and
  // 65 bytes.
  EXPECT_EQ(verifier.verify(with([&](UpdateManifest& m) { m.signature = key_text(sixty_three); }))
                .error()
                .chain()[1],
            "an Ed25519 signature has 64 bytes, this one has 63");
}

TEST(UpdateVerifierTest, WeakAllZeroKeyNeverVerifies) {
  const UpdateVerifier verifier =
      UpdateVerifier::create(key_text(std::vector<std::uint8_t>(32, 0))).value();
  UpdateManifest manifest{
      .version = "1.0.2", .url = "https://example.com/a.deb", .sha256 = "x", .signature = {}};
  // An identity-like R with S = 0 satisfies the plain equation for some messages; strict
  // verification refuses the small-order key and R regardless.
  for (const std::vector<std::uint8_t>& signature : {std::vector<std::uint8_t>(64, 0),
                                                     [] {
                                                       std::vector<std::uint8_t> s(64, 0);
                                                       // The first 32 bytes of a signature are R and the
                                                       // last 32 are S. R with y = 1 and a clear sign bit
                                                       // is the identity point, and S stays 0.
                                                       s[0] = 1;
                                                       return s;
                                                     }(),
                                                     [] {
                                                       std::vector<std::uint8_t> s(64, 0);
                                                       s[0] = 1;
                                                       // Byte 31 is the last of R, so 0x80 sets the sign of
                                                       // x. At y = 1 x is 0, which makes this a
                                                       // non-canonical spelling of the identity.
                                                       s[31] = 0x80;
                                                       return s;
                                                     }()}) {
    manifest.signature = key_text(signature);
    auto verified = verifier.verify(manifest);
    EXPECT_THAT(verified, FailsWith("update manifest signature verification failed"));
  }
  // An ordinary signature, correctly made over the same message but with another key. The
  // signature left over from the loop has no effect on it, as signed_message uses only version,
  // URL and digest.
  manifest.signature = Ed25519Signer::with_seed_byte(1).sign_text(signed_message(manifest));
  EXPECT_FALSE(verifier.verify(manifest));
}

TEST(UpdateVerifierTest, IsNewerChecksInOrderThenComparesVersions) {
  const Ed25519Signer signer = Ed25519Signer::with_seed_byte(9);
  const UpdateVerifier verifier = UpdateVerifier::create(signer.public_key_text()).value();
  const std::string https = "https://downloads.example.com/agent.tar.gz";
  const struct {
    std::string version;
    std::string url;
    std::string own;
    // A bool is the expected answer, a string the expected error. The rows spell out std::string
    // because a bare literal is a pointer, which also converts to bool, and older standard
    // libraries would choose that alternative.
    std::variant<bool, std::string> outcome;
  } cases[] = {
      {"1.0.2", https, "1.0.1", true},
      {"1.0.1", https, "1.0.1", false},
      {"1.0.0", https, "1.0.1", false},
      {"1.1.0-rc.1", https, "1.0.1", true},
      {"1.0.1-rc.1", https, "1.0.1", false},
      {"1.0.1+build.2", https, "1.0.1", true},
      {"1.0.1+build.10", https, "1.0.1+build.9", true},
      {"2.0.0", "https://", "1.0.1", true},
      {"v1.0.2", https, "1.0.1", std::string("invalid update version")},
      {"1.0.2 ", https, "1.0.1", std::string("invalid update version")},
      {"1.0.2", https, "1.0", std::string("invalid current agent version")},
      {"1.0.2", "http://downloads.example.com/agent.tar.gz", "1.0.1",
       std::string("update artifacts must be downloaded over HTTPS")},
      {"1.0.2", "HTTPS://downloads.example.com/agent.tar.gz", "1.0.1",
       std::string("update artifacts must be downloaded over HTTPS")},
      {"1.0.2", " https://downloads.example.com/agent.tar.gz", "1.0.1",
       std::string("update artifacts must be downloaded over HTTPS")},
      {"1.0.0", "http://downloads.example.com/agent.tar.gz", "1.0.1",
       std::string("update artifacts must be downloaded over HTTPS")},
      {"1.0.1", "ftp://downloads.example.com/agent.tar.gz", "1.0.1",
       std::string("update artifacts must be downloaded over HTTPS")},
  };
  for (const auto& c : cases) {
    // Each row is freshly signed with the matching key, so the signature passes and the later
    // checks decide. The 1.0.0 row over http gives an error and not false, which shows that the
    // scheme is checked before the versions are compared.
    auto newer = verifier.is_newer(manifest_signed_by(signer, c.version, c.url), c.own);
    if (std::holds_alternative<bool>(c.outcome)) {
      ASSERT_TRUE(newer) << c.version << ": " << newer.error().message();
      EXPECT_EQ(*newer, std::get<bool>(c.outcome)) << c.version << " against " << c.own;
    } else {
      EXPECT_THAT(newer, FailsWith(std::get<std::string>(c.outcome))) << c.version;
    }
  }
}

TEST(UpdateVerifierTest, SignatureIsCheckedBeforeTheVersion) {
  const Ed25519Signer signer = Ed25519Signer::with_seed_byte(9);
  const UpdateVerifier verifier = UpdateVerifier::create(signer.public_key_text()).value();
  UpdateManifest manifest = manifest_signed_by(signer, "not a version", "http://example.com/");
  // Changed after signing, so the signature fails while the URL scheme and both version texts are
  // wrong as well. Only the signature error may come back: the other fields are not judged until
  // the signature has been accepted.
  manifest.sha256 = "tampered";
  auto newer = verifier.is_newer(manifest, "also not a version");
  EXPECT_THAT(newer, FailsWith("update manifest signature verification failed"));
}

// A fixed signature catches a mistake that the test signer and the verifier might share, such as a
// different separator, which tests that sign for themselves would let through.
TEST(UpdateVerifierTest, ManifestsSignedByOtherImplementationsVerify) {
  // Signed outside this code base with the RFC 8032 test 1 key over
  // "1.0.2" LF url LF sha256, as operators are told to sign.
  auto manifest = base::read_json<UpdateManifest>(
      R"({"version":"1.0.2","url":"https://downloads.example.com/larkspire-1.0.2.deb",)"
      R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
      R"("signature":"-3KTrYUBsvccTCVjM3_ferImfcF6dDEeCVKUJEp0H58RkBSp6tI7Xsc1svCGrgM4Hg6RR7k_)"
      R"(oQuWI5Q4Uo3OBA"})");
  ASSERT_THAT(manifest, IsOk());
  const UpdateVerifier rfc_key =
      UpdateVerifier::create("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo").value();
  // One call covers the whole path: signature, scheme, then 1.0.2 against 1.0.1.
  EXPECT_TRUE(rfc_key.is_newer(*manifest, "1.0.1").value());

  // The tests' own helper signs the same way (OpenSSL).
  const Ed25519Signer signer = Ed25519Signer::with_seed_byte(3);
  // No signature is passed in; the helper adds it to the JSON. Reading that text back before
  // verifying shows that the fields survive the round trip unchanged, since one altered byte would
  // break the signature.
  const std::string body = support::signed_manifest_json(
      signer, {.version = "1.2.0", .url = "https://example.com/x", .sha256 = "00ff"});
  auto helper_manifest = base::read_json<UpdateManifest>(body);
  ASSERT_THAT(helper_manifest, IsOk());
  EXPECT_TRUE(UpdateVerifier::create(signer.public_key_text())
                  .value()
                  .is_newer(*helper_manifest, "1.0.1")
                  .value());
}

}  // namespace
}  // namespace larkspire::update
