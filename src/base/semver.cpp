/*
 * Parses semantic versions and puts them in order. SemVer::parse drives a VersionParser from left
 * to right, and the first error leaves through LK_TRY with the offset or part it concerns. The
 * numbers stay digit texts throughout, so comparisons work on text length and bytes instead of
 * converted integers. Both public comparisons start with compare_strict_precedence; only
 * operator<=> goes on to the build metadata.
 */
#include "base/semver.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "base/ascii.h"

namespace larkspire::base {
namespace {

bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) { return std::ranges::all_of(text, is_ascii_digit); }

// "unexpected character 'v' at offset 0 where ...", or "unexpected end of text where ...";
// a character outside printable ASCII is shown by its value.
Error unexpected(std::string_view text, std::size_t at, std::string_view where) {
  // An offset at or past the end stands for text that stopped too early, so callers can pass their
  // position without checking it first.
  if (at >= text.size()) {
    return Error("unexpected end of text " + std::string(where));
  }
  const auto byte = static_cast<unsigned char>(text[at]);
  char shown[16];
  if (byte >= 0x20 && byte < 0x7F) {
    (void)std::snprintf(shown, sizeof shown, "'%c'", static_cast<char>(byte));
  } else {
    (void)std::snprintf(shown, sizeof shown, "byte 0x%02x", byte);
  }
  return Error("unexpected character " + std::string(shown) + " at offset " + std::to_string(at) +
               " " + std::string(where));
}

// Compares two digit texts without leading zeros by value: the longer is greater, then digit
// by digit. No conversion, so any length compares exactly.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // This is right only without leading zeros: "10" beats "9" by length, but "09" would beat "9"
  // too.
  if (a.size() != b.size()) {
    return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

// A zero of any length, such as "000", becomes the empty text, which is shorter than other values
// and so ranks lowest; "007" becomes "7".
std::string_view without_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// A cursor over the text: each successful read leaves at_ just behind what it took, so the calls
// must come in the order of the version's parts. It holds a view, and the text must outlive it.
class VersionParser {
 public:
  explicit VersionParser(std::string_view text) : text_(text) {}

  Result<std::string> number(std::string_view name) {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_ascii_digit(text_[at_])) ++at_;
    if (at_ == start) {
      return fail(unexpected(text_, at_, "where the " + std::string(name) + " version begins"));
    }
    // A lone "0" is a valid number; only longer texts such as "01" are refused.
    if (at_ - start > 1 && text_[start] == '0') {
      return fail("the " + std::string(name) + " version has a leading zero");
    }
    return std::string(text_.substr(start, at_ - start));
  }

  Result<void> expect(char c, std::string_view where) {
    if (at_ >= text_.size() || text_[at_] != c) {
      return fail(unexpected(text_, at_, where));
    }
    ++at_;
    return {};
  }

  // Dot-separated identifiers up to the end of the text or, for a pre-release, a "+".
  Result<std::vector<std::string>> identifiers(bool pre_release) {
    const std::string_view part = pre_release ? "in the pre-release" : "in the build metadata";
    std::vector<std::string> out;
    for (;;) {
      const std::size_t start = at_;
      while (at_ < text_.size() && is_identifier_char(text_[at_])) ++at_;
      const std::string_view identifier = text_.substr(start, at_ - start);
      // An empty identifier comes from a separator with nothing after it: "1.0.0-" reports offset
      // 6. If a foreign character caused it, as in "1.0.0-$", that character is named instead.
      if (identifier.empty()) {
        if (at_ < text_.size() && text_[at_] != '.' && text_[at_] != '+') {
          return fail(unexpected(text_, at_, part));
        }
        return fail("empty identifier at offset " + std::to_string(start) + " " +
                    std::string(part));
      }
      // Only all-digit identifiers fall under this rule: "01" is refused, while "0" and "01a"
      // pass.
      if (pre_release && identifier.size() > 1 && identifier[0] == '0' && all_digits(identifier)) {
        return fail("numeric pre-release identifier \"" + std::string(identifier) +
                    "\" has a leading zero");
      }
      out.emplace_back(identifier);
      // The "+" is left unread so that parse sees it and starts the build metadata. Inside build
      // metadata a "+" is an error, which the next check reports.
      if (at_ == text_.size() || (pre_release && text_[at_] == '+')) {
        return out;
      }
      if (text_[at_] != '.') {
        return fail(unexpected(text_, at_, part));
      }
      // Past the dot the loop demands another identifier, so a trailing dot fails as empty.
      ++at_;
    }
  }

  [[nodiscard]] bool at_end() const { return at_ == text_.size(); }
  [[nodiscard]] bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  void skip() { ++at_; }
  [[nodiscard]] std::size_t offset() const { return at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Pre-release identifiers: all-digit ones by value and below the others, which compare by
// byte order.
std::strong_ordering compare_pre_release_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    return compare_numbers(a, b);
  }
  if (a_numeric != b_numeric) {
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

// Build identifiers: like pre-release ones, except that leading zeros are allowed, so equal
// values are told apart by the number of digits ("007" above "7").
std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
  if (all_digits(a) && all_digits(b)) {
    if (auto by_value = compare_numbers(without_leading_zeros(a), without_leading_zeros(b));
        std::is_neq(by_value)) {
      return by_value;
    }
    return a.size() <=> b.size();
  }
  return compare_pre_release_identifier(a, b);
}

// The first pair that differs decides. When the shorter list is a prefix of the longer, the longer
// ranks higher: "alpha" is below "alpha.1".
template <class Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b, Compare compare) {
  const std::size_t shared = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto order = compare(a[i], b[i]); std::is_neq(order)) {
      return order;
    }
  }
  return a.size() <=> b.size();
}

std::strong_ordering compare_strict_precedence(const SemVer& a, const SemVer& b) {
  if (auto order = compare_numbers(a.major(), b.major()); std::is_neq(order)) return order;
  if (auto order = compare_numbers(a.minor(), b.minor()); std::is_neq(order)) return order;
  if (auto order = compare_numbers(a.patch(), b.patch()); std::is_neq(order)) return order;
  // A release is above every pre-release of it.
  if (a.pre_release().empty() != b.pre_release().empty()) {
    return a.pre_release().empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_lists(a.pre_release(), b.pre_release(), compare_pre_release_identifier);
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) {
    return fail("empty text is not a version");
  }
  VersionParser parser(text);
  SemVer version;
  version.major_ = LK_TRY(parser.number("major"));
  LK_TRY(parser.expect('.', "after the major version"));
  version.minor_ = LK_TRY(parser.number("minor"));
  LK_TRY(parser.expect('.', "after the minor version"));
  version.patch_ = LK_TRY(parser.number("patch"));
  // The optional parts have a fixed order: once a "+" has been read, a later "-" is part of a
  // build identifier, as in "1.0.0+a-b".
  if (parser.next_is('-')) {
    parser.skip();
    version.pre_release_ = LK_TRY(parser.identifiers(true));
  }
  if (parser.next_is('+')) {
    parser.skip();
    version.build_ = LK_TRY(parser.identifiers(false));
  }
  if (!parser.at_end()) {
    return fail(unexpected(text, parser.offset(), "after the version"));
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string out = major_ + "." + minor_ + "." + patch_;
  for (std::size_t i = 0; i < pre_release_.size(); ++i) {
    out += (i == 0 ? "-" : ".") + pre_release_[i];
  }
  for (std::size_t i = 0; i < build_.size(); ++i) {
    out += (i == 0 ? "+" : ".") + build_[i];
  }
  return out;
}

// The strong result converts to a weak one, since versions that differ only in build metadata
// count as equivalent yet are not the same.
std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  return compare_strict_precedence(a, b);
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto order = compare_strict_precedence(a, b); std::is_neq(order)) {
    return order;
  }
  // Build metadata decides last: none is below some.
  if (a.build().empty() != b.build().empty()) {
    return a.build().empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_lists(a.build(), b.build(), compare_build_identifier);
}

}  // namespace larkspire::base
