/*
 * Checks Ed25519 key derivation, signature verification and point decoding against published
 * vectors and hand-built edge cases. The vectors are read from JSON under the test data directory,
 * and the hex helpers turn their fields into byte vectors or fixed-size arrays. Besides accepting
 * good signatures, the tests pin what is refused: scalars not below the group order, small-order
 * keys and encodings that are not canonical.
 */
#include "base/ed25519.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace larkspire::base::ed25519 {
namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Testing i + 1 keeps the loop from running on an empty string, and leaves out a last digit that
  // has no partner: "abc" gives the one byte 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(const std::string& hex) {
  const auto bytes = from_hex(hex);
  std::array<std::uint8_t, N> out{};
  // A function that returns a value cannot use ASSERT_EQ, so a wrong length is recorded and the
  // code goes on. The copy is therefore bounded by the shorter size: short input leaves trailing
  // zeros, long input is cut.
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

nlohmann::json rfc8032_vectors() {
  std::ifstream in(support::test_data_dir() + "/ed25519/rfc8032/rfc8032-7.1-ed25519.json");
  // If the file is missing, the failure is recorded here first; parsing the unopened stream then
  // throws and ends the test.
  EXPECT_TRUE(in) << "missing RFC 8032 vectors";
  return nlohmann::json::parse(in)["vectors"];
}

TEST(Ed25519Test, Rfc8032SeedsGiveTheirPublicKeysAndSignaturesVerify) {
  const auto vectors = rfc8032_vectors();
  ASSERT_GE(vectors.size(), 5U);
  for (const auto& v : vectors) {
    const std::string name = v["name"];
    const auto seed = array_from_hex<32>(v["secret_key"]);
    const auto expected = array_from_hex<32>(v["public_key"]);
    const auto message = from_hex(v["message"]);
    const auto signature = array_from_hex<64>(v["signature"]);

    EXPECT_EQ(public_key_from_seed(seed), expected) << name;
    EXPECT_TRUE(verify(expected, message, signature)) << name;

    auto flipped = signature;
    // Byte 0 lies in R, the first half of the signature; S fills the other 32 bytes.
    flipped[0] ^= 0x01;
    EXPECT_FALSE(verify(expected, message, flipped)) << name;
    // An empty message has no last byte to alter, and calling back() on it would be undefined.
    if (!message.empty()) {
      auto altered = message;
      altered.back() ^= 0x80;
      EXPECT_FALSE(verify(expected, altered, signature)) << name;
    }
  }
}

TEST(Ed25519Test, VerifyRefusesNonCanonicalScalarAndSmallOrderKey) {
  const auto v = rfc8032_vectors()[0];
  const auto public_key = array_from_hex<32>(v["public_key"]);
  const auto message = from_hex(v["message"]);
  const auto signature = array_from_hex<64>(v["signature"]);

  // S + L (L the group order) is the same scalar modulo L but not below L.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                              0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  auto malleated = signature;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds from the least significant byte up: 0x20 + 0xed is 0x10d, which stores 0x0d and carries
    // 1.
    const unsigned sum = signature[32 + i] + kOrder[i] + carry;
    malleated[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8U;
  }
  // S is below L, which is a little over 2^252, so the sum stays below 2^254 and fits the 32
  // bytes. A carry out would mean that the altered signature no longer holds S + L.
  ASSERT_EQ(carry, 0U);
  EXPECT_FALSE(verify(public_key, message, malleated));

  // The identity point (small order) as public key.
  PublicKey identity{};
  identity[0] = 0x01;
  EXPECT_FALSE(verify(identity, message, signature));
}

nlohmann::json vectors_file(const char* relative) {
  std::ifstream in(support::test_data_dir() + "/ed25519/" + relative);
  EXPECT_TRUE(in) << "missing " << relative;
  return nlohmann::json::parse(in);
}

// Every 64-byte signature gets the file's verdict; the others are all "invalid" rows, refused
// by the callers' length check before a signature value exists.
TEST(Ed25519Test, WycheproofVerdictsHold) {
  const auto document = vectors_file("wycheproof/ed25519_test.json");
  std::size_t checked = 0;
  for (const auto& group : document["testGroups"]) {
    const auto public_key = array_from_hex<32>(group["publicKey"]["pk"]);
    EXPECT_TRUE(decodes_to_point(public_key)) << group["publicKey"]["pk"];
    for (const auto& test : group["tests"]) {
      // Counted before the length check, so that rows with signatures of another size are part of
      // the total compared with numberOfTests.
      ++checked;
      const std::string result = test["result"];
      const auto signature = from_hex(test["sig"]);
      if (signature.size() != 64) {
        EXPECT_EQ(result, "invalid") << "tcId " << test["tcId"];
        continue;
      }
      Signature fixed{};
      std::copy(signature.begin(), signature.end(), fixed.begin());
      EXPECT_EQ(verify(public_key, from_hex(test["msg"]), fixed), result == "valid")
          << "tcId " << test["tcId"] << " (" << result << ") " << test["comment"];
    }
  }
  EXPECT_EQ(checked, document["numberOfTests"].get<std::size_t>());
}

// The set carries no verdicts of its own; these are the strict rules': only case 3 (mixed-
// order key and R, canonical S) verifies; 10 and 11 encode x = 0 with the sign bit set, so
// their keys do not decode.
TEST(Ed25519Test, SmallOrderAndNonCanonicalCasesFollowTheStrictRules) {
  const auto cases = vectors_file("small_order/cases.json");
  ASSERT_EQ(cases.size(), 12U);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto public_key = array_from_hex<32>(cases[i]["pub_key"]);
    // Nine of the twelve keys decode and still fail verification, so the two results are checked
    // separately.
    EXPECT_EQ(decodes_to_point(public_key), i != 10 && i != 11) << "case " << i;
    EXPECT_EQ(verify(public_key, from_hex(cases[i]["message"]),
                     array_from_hex<64>(cases[i]["signature"])),
              i == 3)
        << "case " << i;
  }
}

// Little-endian y with the x sign in the top bit, as keys are encoded.
PublicKey encoded_y(std::uint8_t low_byte, bool x_sign, std::uint8_t top_byte = 0) {
  PublicKey key{};
  key[0] = low_byte;
  // The top bit of byte 31 is free for the sign because y is below 2^255: encoded_y(1, true) has
  // 0x01 first and 0x80 last.
  key[31] = static_cast<std::uint8_t>(top_byte | (x_sign ? 0x80U : 0U));
  return key;
}

TEST(Ed25519Test, PointDecodingFollowsRfc8032) {
  PublicKey p_itself{};  // y = 2^255 - 19, one past the largest canonical value
  p_itself.fill(0xFF);
  // 2^255 - 1 is 0xff in each byte except the last, 0x7f; taking away 18 more gives a low byte of
  // 0xed without a borrow.
  p_itself[0] = 0xED;
  p_itself[31] = 0x7F;
  PublicKey p_minus_one = p_itself;  // y = -1: x = 0, a point of order 2
  p_minus_one[0] = 0xEC;
  PublicKey p_minus_one_negative = p_minus_one;
  // x = 0 has no negative counterpart, so a set sign bit makes the encoding invalid, as in the
  // identity row below.
  p_minus_one_negative[31] |= 0x80U;
  const struct {
    const char* name;
    PublicKey key;
    bool decodes;
  } cases[] = {
      {"rfc8032 test 1 key", array_from_hex<32>(rfc8032_vectors()[0]["public_key"]), true},
      {"all zero (y = 0, order 4)", PublicKey{}, true},
      {"identity (y = 1)", encoded_y(1, false), true},
      {"identity with negative zero x", encoded_y(1, true), false},
      {"y = 3 is on the curve", encoded_y(3, false), true},
      {"y = 2 has no square root", encoded_y(2, false), false},
      {"y = 7 has no square root", encoded_y(7, true), false},
      {"y = p is not canonical", p_itself, false},
      {"y = p - 1", p_minus_one, true},
      {"y = p - 1 with negative zero x", p_minus_one_negative, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodes_to_point(c.key), c.decodes) << c.name;
  }
}

}  // namespace
}  // namespace larkspire::base::ed25519
