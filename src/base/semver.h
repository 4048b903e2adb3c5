// Semantic versions (SemVer 2.0.0) with a total order that also ranks build metadata, so
// that two distinct versions are never equal and one of them is always the newer.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace larkspire::base {

class SemVer {
 public:
  // Strict syntax: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build metadata, each a
  // dot-separated list of non-empty [0-9A-Za-z-] identifiers. Numbers and all-digit
  // pre-release identifiers have no leading zeros; build identifiers may. No prefix, no
  // whitespace. Numbers may have any number of digits: they are kept as digit texts.
  static Result<SemVer> parse(std::string_view text);

  [[nodiscard]] const std::string& major() const { return major_; }
  [[nodiscard]] const std::string& minor() const { return minor_; }
  [[nodiscard]] const std::string& patch() const { return patch_; }
  [[nodiscard]] const std::vector<std::string>& pre_release() const { return pre_release_; }
  [[nodiscard]] const std::vector<std::string>& build() const { return build_; }

  // The canonical text, which is exactly the text that was parsed.
  [[nodiscard]] std::string to_string() const;

  // The full order: precedence first, then build metadata (none < some; identifier by
  // identifier, all-digit ones by value and then by digit count, all-digit below others,
  // others by byte order; more identifiers greater). Equal only for identical versions.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }

 private:
  SemVer() = default;

  std::string major_;
  std::string minor_;
  std::string patch_;
  std::vector<std::string> pre_release_;
  std::vector<std::string> build_;
};

// SemVer 2.0.0 precedence alone: build metadata plays no part, so 1.0.0+a and 1.0.0+b are
// equivalent here.
std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace larkspire::base
