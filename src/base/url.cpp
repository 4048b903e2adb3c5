/*
 * Parses URL text into a Url, optionally against a base, with the state machine of the URL
 * Standard. The public functions go through UrlParser::parse, which turns the base into a Record,
 * lets a Machine build a new Record from the cleaned input, and has finish serialise that into the
 * Url's private members. Host text takes a side path through parse_host, which chooses between
 * IPv6, IPv4, domain and opaque forms. The Machine's handlers share one buffer and one position,
 * so each of them depends on how the state before it left both.
 */
#include "base/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace larkspire::base {

namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidIdn = "invalid international domain name";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

tl::unexpected<Error> failure(std::string_view message) { return fail(std::string(message)); }

// Lies outside the byte values 0 to 255, so the end of input can go through the same comparisons
// as a character without matching one.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts. Setting bit 0x20 folds upper case to lower: "A" is
// 0x41, becomes 0x61 and yields 10.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (to_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Special schemes differ throughout the parser: a backslash counts as a slash, the host is parsed
// as a domain or IPv4 address unless bracketed, and the path has at least one segment.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Percent-encode sets, each a superset of the one before it.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Control characters, DEL and non-ASCII bytes are encoded in every set; the cases below list
  // just the printable additions.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Works byte by byte, so "é" becomes "%C3%A9". The percent sign is in no set, which leaves escapes
// already in the input as they are instead of encoding them twice.
void append_encoded(std::string& out, char ch, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto c = static_cast<unsigned char>(ch);
  if (in_encode_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += ch;
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits behind it is kept as text. Decoded output is not
    // scanned again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- Hosts ----

struct Host {
  std::string text;  // serialised form
  HostKind kind = HostKind::kNone;
};

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains are percent-decoded before this test, so a percent sign still present is refused; opaque
// hosts keep their escapes and use the smaller set.
bool is_forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Fills address from the left, one piece for each group, and moves the groups after "::" to the
// right end once the input is read. compress holds the index of the first piece after "::", and
// nullopt is returned for malformed text.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" counts as one zero piece at once, so groups that follow it start at index 1.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    // The colon that ends a group is consumed with the group, so a colon here is the second of a
    // "::". Another "::" later on would be ambiguous and is refused.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Embedded IPv4 in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a decimal number, so the position goes back to read
      // them again.
      p -= length;
      // The four decimal numbers fill two pieces, so at least two must be free.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece, the first in the high byte: 192 and 168 give 192 * 256 + 168
        // = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the pieces are 1, 0, 2 with piece 3 and compress 2, so one swap moves the 2 from
    // index 2 to index 7 and leaves zeros between. Working from the right end keeps the order of
    // the moved groups.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below lets the
  // first of equal runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; a run at the start has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (address[i] >> shift) & 0xFu;
      // Leading zeros are dropped but the last digit is kept: 0x0db8 prints as "db8" and 0 as "0".
      if (nibble == 0 && leading && shift != 0) continue;
      leading = false;
      out += kHex[nibble];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Parses one IPv4 part in decimal, octal ("0" prefix) or hex ("0x" prefix). Values
// saturate above 2^32 so an overlong part fails the range checks instead of wrapping.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  // With the cap at 2^33 one more step reaches at most 2^37 + 15, far inside 64 bits, and the
  // capped value still exceeds the largest limit of 2^32 in parse_ipv4.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if ((radix == 10 && is_digit(c)) || (radix == 8 && c >= '0' && c <= '7')) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// Returns one part more than there are separators, so the result has at least one part and back()
// is valid on it. The parts are views and last only as long as the text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Decides whether a host must be an IPv4 address. A single trailing dot is ignored, and a last
// part of digits counts even if it is not a valid number: "09" is no octal number, so such a host
// is refused by parse_ipv4 instead of becoming a domain.
bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<Host> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return failure(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return failure(kInvalidIpv4);
  }
  // The last part fills all the bytes that the others leave: with two parts the limit is 2^24, so
  // "127.1" becomes 127 << 24 plus 1, or 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return failure(kInvalidIpv4);
  }
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return Host{std::move(out), HostKind::kIpv4};
}

// Runs one label through libidn2's UTS 46 processing (non-transitional). Labels that
// are plain ASCII never come here unless they claim to be Punycode: libidn2 applies
// IDNA2008's stricter rules and DNS length limits, which the URL Standard does not.
Result<std::string> idna_label_to_ascii(const std::string& label) {
  char* out = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                     reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || out == nullptr) {
    idn2_free(out);
    return failure(kInvalidIdn);
  }
  std::string result = lower_ascii(out);
  idn2_free(out);
  return result;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  // An all-ASCII domain is only lower-cased, even with "xn--" labels that would not
  // decode: browsers accept such hosts as they stand.
  if (is_ascii(domain)) {
    if (domain.empty()) return failure(kInvalidIdn);
    return lower_ascii(domain);
  }
  // UTS 46 treats these full stops like "."; splitting on them here keeps the ASCII
  // labels of the domain away from libidn2.
  std::string normalised;
  normalised.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
        rest.starts_with("\xEF\xBD\xA1")) {
      normalised += '.';
      // Each of these stops is three bytes long; the loop's own increment accounts for the third.
      i += 2;
    } else {
      normalised += domain[i];
    }
  }
  std::string result;
  const auto labels = split(normalised, '.');
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) result += '.';
    const std::string_view label = labels[i];
    if (is_ascii(label)) {
      std::string lowered = lower_ascii(label);
      // In a domain that goes through IDNA processing, a Punycode label must decode to
      // a valid label.
      if (lowered.starts_with("xn--")) LK_TRY(idna_label_to_ascii(lowered));
      // The conversion above serves as a check; the label is kept as the lower-cased input.
      result += lowered;
    } else {
      result += LK_TRY(idna_label_to_ascii(std::string(label)));
    }
  }
  if (result.empty()) return failure(kInvalidIdn);
  return result;
}

// The host of a non-special scheme is neither percent-decoded nor lower-cased: "A%41" stays as it
// is. Empty input succeeds here with kind kEmpty, while the domain path of parse_host refuses it.
Result<Host> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_char(c)) return failure(kInvalidDomainChar);
  }
  std::string out;
  for (char c : input) append_encoded(out, c, EncodeSet::kC0Control);
  const HostKind kind = out.empty() ? HostKind::kEmpty : HostKind::kOpaque;
  return Host{std::move(out), kind};
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return failure(kInvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return failure(kInvalidIpv6);
    return Host{serialize_ipv6(*address), HostKind::kIpv6};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding comes first because escapes may spell out UTF-8: "%C3%A9" has to be "é" before IDNA
  // processing sees it. Bytes that do not form valid UTF-8 are replaced.
  const std::string domain = utf8_lossy(percent_decode(input));
  // Checked before IDNA processing too: libidn2 takes C strings, so a decoded NUL would
  // silently cut the label short, and UTS 46 keeps ASCII characters as they are anyway,
  // except "<" and ">" before U+0338, which normalisation composes into one character.
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const bool composes = (domain[i] == '<' || domain[i] == '>') &&
                          std::string_view{domain}.substr(i + 1).starts_with("\xCC\xB8");
    if (is_forbidden_domain_char(domain[i]) && !composes) return failure(kInvalidDomainChar);
  }
  std::string ascii = LK_TRY(domain_to_ascii(domain));
  // Mapping can produce forbidden characters, e.g. a full-width percent sign.
  for (char c : ascii) {
    if (is_forbidden_domain_char(c)) return failure(kInvalidDomainChar);
  }
  // Tested on the converted text, so digits that were percent-encoded or came out of the mapping
  // also lead to an IPv4 address.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return Host{std::move(ascii), HostKind::kDomain};
}

// ---- The URL record while it is being built ----

struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  // Unset means the URL has no "//" part at all; a host of kind kEmpty is written as "//" with
  // nothing behind it.
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;             // the path when opaque_path
  std::vector<std::string> path;  // the segments otherwise
  // Unset and empty differ here and in fragment: an empty query still writes its "?".
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] bool special() const { return is_special_scheme(scheme); }
};

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  // A longer text needs a separator after the drive, so "C:x" does not qualify while "C|/x" does.
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  // Percent-encoded dots count as dots, in either case of the hex digit, since the path keeps
  // escapes undecoded.
  return s == "." || (s.size() == 3 && starts_with_ci(s, "%2e"));
}
bool is_double_dot(std::string_view s) {
  return s == ".." || (s.size() == 4 && (starts_with_ci(s, ".%2e") || starts_with_ci(s, "%2e."))) ||
         (s.size() == 6 && starts_with_ci(s, "%2e%2e"));
}

// Removes the last segment for "..", or the base's last segment for a relative reference. The
// drive letter of a file URL stays, so "C:" with ".." is still "C:".
void shorten_path(Record& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

// Owns the parse so it may fill Url's private members.
class UrlParser {
 public:
  static Result<Url> parse(std::string_view input, const Url* base_url);

 private:
  static Result<Record> run(std::string_view input, const Record* base);
  static Url finish(Record record);
  static Record to_record(const Url& url);
};

// The reverse of finish, so that a parsed Url can serve as a base. The leading slash is dropped
// before splitting: "/a/b" gives two segments and "/" gives a single empty one.
Record UrlParser::to_record(const Url& url) {
  Record r;
  r.scheme = url.scheme_;
  r.username = url.username_;
  r.password = url.password_;
  if (url.host_kind_ != HostKind::kNone) r.host = Host{url.host_, url.host_kind_};
  r.port = url.port_;
  r.opaque_path = url.opaque_path_;
  if (url.opaque_path_) {
    r.opaque = url.pathname_;
  } else if (!url.pathname_.empty()) {
    for (std::string_view seg : split(std::string_view{url.pathname_}.substr(1), '/')) {
      r.path.emplace_back(seg);
    }
  }
  if (!url.search_.empty()) r.query = url.search_.substr(1);
  if (!url.hash_.empty()) r.fragment = url.hash_.substr(1);
  return r;
}

namespace {

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string preprocess(std::string_view raw) {
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = raw[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return utf8_lossy(out);
}

// One run of the state machine over preprocessed input: the record being built, the state
// and its variables, and the position `p` of the code point `c` the current state reads. A
// state moves on by setting `state`, and rereads or skips input by moving `p`.
struct Machine {
  Machine(std::string text, const Record* base_record)
      : input(std::move(text)),
        n(static_cast<std::ptrdiff_t>(input.size())),
        base(base_record) {}

  Result<Record> run() {
    for (p = 0;; ++p) {
      // The end of input is a step of its own, with kEof, because handlers finish their buffered
      // part there. The test for the end follows the step: a handler that moved p back gets
      // another round.
      LK_TRY(step(at(p)));
      if (p >= n) break;
    }
    return std::move(url);
  }

  // The code point at `i`, or kEof past either end.
  [[nodiscard]] int at(std::ptrdiff_t i) const {
    // Without the cast a byte of 0xFF could read as -1 and pass for the end of input.
    return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
                             : kEof;
  }
  // What follows position `i`.
  [[nodiscard]] std::string_view remaining(std::ptrdiff_t i) const {
    const auto from = static_cast<std::size_t>(std::min<std::ptrdiff_t>(i + 1, n));
    return std::string_view{input}.substr(from);
  }

  Result<void> step(int c) {
    switch (state) {
      case State::kSchemeStart:
        return scheme_start_state(c);
      case State::kScheme:
        return scheme_state(c);
      case State::kNoScheme:
        return no_scheme_state(c);
      case State::kSpecialRelativeOrAuthority:
        return special_relative_or_authority_state(c);
      case State::kPathOrAuthority:
        return path_or_authority_state(c);
      case State::kRelative:
        return relative_state(c);
      case State::kRelativeSlash:
        return relative_slash_state(c);
      case State::kSpecialAuthoritySlashes:
        return special_authority_slashes_state(c);
      case State::kSpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes_state(c);
      case State::kAuthority:
        return authority_state(c);
      case State::kHost:
        return host_state(c);
      case State::kPort:
        return port_state(c);
      case State::kFile:
        return file_state(c);
      case State::kFileSlash:
        return file_slash_state(c);
      case State::kFileHost:
        return file_host_state(c);
      case State::kPathStart:
        return path_start_state(c);
      case State::kPath:
        return path_state(c);
      case State::kOpaquePath:
        return opaque_path_state(c);
      case State::kQuery:
        return query_state(c);
      case State::kFragment:
        return fragment_state(c);
    }
    return {};
  }

  // The next state reads the current code point again.
  void reconsume_in(State next) {
    state = next;
    // Cancels the increment in run. At the start of the input p becomes -1 for a moment, which is
    // why positions are signed.
    --p;
  }
  // The moves into the query and fragment states, which begin their part empty.
  void start_query() {
    url.query = "";
    state = State::kQuery;
  }
  void start_fragment() {
    url.fragment = "";
    state = State::kFragment;
  }

  Result<void> scheme_start_state(int c);
  Result<void> scheme_state(int c);
  Result<void> no_scheme_state(int c);
  Result<void> special_relative_or_authority_state(int c);
  Result<void> path_or_authority_state(int c);
  Result<void> relative_state(int c);
  Result<void> relative_slash_state(int c);
  Result<void> special_authority_slashes_state(int c);
  Result<void> special_authority_ignore_slashes_state(int c);
  Result<void> authority_state(int c);
  Result<void> host_state(int c);
  Result<void> port_state(int c);
  Result<void> file_state(int c);
  Result<void> file_slash_state(int c);
  Result<void> file_host_state(int c);
  Result<void> path_start_state(int c);
  Result<void> path_state(int c);
  Result<void> opaque_path_state(int c);
  Result<void> query_state(int c);
  Result<void> fragment_state(int c);

  // Declared before n, which takes its length: members are initialised in the order of
  // declaration, and the constructor's argument has been moved from by then.
  const std::string input;
  const std::ptrdiff_t n;
  // Borrowed from the caller and null without a base; the relative states read it without a test
  // because no_scheme_state or scheme_state has checked it.
  const Record* base;
  Record url;
  State state = State::kSchemeStart;
  // Collects the part being read, in turn scheme, authority, host, port, path segment and query. A
  // part's handler empties it when the part ends, except where file_host_state hands a drive
  // letter to path_state.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t p = 0;
};

Result<void> Machine::scheme_start_state(int c) {
  if (is_alpha(c)) {
    buffer += to_lower(static_cast<char>(c));
    state = State::kScheme;
  } else {
    reconsume_in(State::kNoScheme);
  }
  return {};
}

Result<void> Machine::scheme_state(int c) {
  if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer += to_lower(static_cast<char>(c));
  } else if (c == ':') {
    url.scheme = std::move(buffer);
    // A moved-from string has unspecified contents, so it is cleared before the next part uses it.
    buffer.clear();
    if (url.scheme == "file") {
      state = State::kFile;
    } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
      state = State::kSpecialRelativeOrAuthority;
    } else if (url.special()) {
      state = State::kSpecialAuthoritySlashes;
    } else if (remaining(p).starts_with('/')) {
      state = State::kPathOrAuthority;
      ++p;
    } else {
      url.opaque_path = true;
      state = State::kOpaquePath;
    }
  } else {
    buffer.clear();
    state = State::kNoScheme;
    // What looked like a scheme was not one, as in "foo/bar" or plain "foo". The increment in run
    // turns -1 into 0 and the whole text is read again as a relative reference.
    p = -1;
  }
  return {};
}

Result<void> Machine::no_scheme_state(int c) {
  if (base == nullptr) return failure(kNoBase);
  // An opaque path cannot be resolved against, so only a bare fragment is accepted.
  if (base->opaque_path && c != '#') return failure(kOpaqueBase);
  if (base->opaque_path) {
    url.scheme = base->scheme;
    url.opaque_path = true;
    url.opaque = base->opaque;
    url.query = base->query;
    start_fragment();
  } else if (base->scheme != "file") {
    reconsume_in(State::kRelative);
  } else {
    reconsume_in(State::kFile);
  }
  return {};
}

Result<void> Machine::special_relative_or_authority_state(int c) {
  if (c == '/' && remaining(p).starts_with('/')) {
    state = State::kSpecialAuthorityIgnoreSlashes;
    ++p;
  } else {
    reconsume_in(State::kRelative);
  }
  return {};
}

Result<void> Machine::path_or_authority_state(int c) {
  if (c == '/') {
    state = State::kAuthority;
  } else {
    reconsume_in(State::kPath);
  }
  return {};
}

Result<void> Machine::relative_state(int c) {
  url.scheme = base->scheme;
  if (c == '/' || (url.special() && c == '\\')) {
    state = State::kRelativeSlash;
  } else {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
    url.path = base->path;
    url.query = base->query;
    // An empty reference keeps the base's path and query, "?" replaces the query and "#" keeps
    // both. The base's fragment is not taken over in any case.
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url.query.reset();
      // Against /a/b the reference "c" first drops "b" and so yields /a/c.
      shorten_path(url);
      reconsume_in(State::kPath);
    }
  }
  return {};
}

Result<void> Machine::relative_slash_state(int c) {
  if (url.special() && (c == '/' || c == '\\')) {
    state = State::kSpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state = State::kAuthority;
  } else {
    // One slash keeps the base's host and credentials but not its path, which stays empty for
    // path_state to fill.
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
    reconsume_in(State::kPath);
  }
  return {};
}

Result<void> Machine::special_authority_slashes_state(int c) {
  if (c == '/' && remaining(p).starts_with('/')) {
    ++p;
  } else {
    // Missing slashes are tolerated: "https:h" rereads its first character after the colon and
    // still finds a host.
    --p;
  }
  state = State::kSpecialAuthorityIgnoreSlashes;
  return {};
}

Result<void> Machine::special_authority_ignore_slashes_state(int c) {
  if (c != '/' && c != '\\') {
    reconsume_in(State::kAuthority);
  }
  return {};
}

Result<void> Machine::authority_state(int c) {
  if (c == '@') {
    // An earlier "@" turned out to be part of the userinfo: in "a@b@h" the second one makes the
    // username "a%40b".
    if (at_sign_seen) buffer.insert(0, "%40");
    at_sign_seen = true;
    for (char ch : buffer) {
      // Only the first colon separates the username from the password; later ones are encoded into
      // the password.
      if (ch == ':' && !password_token_seen) {
        password_token_seen = true;
        continue;
      }
      append_encoded(password_token_seen ? url.password : url.username, ch,
                     EncodeSet::kUserinfo);
    }
    buffer.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
    if (at_sign_seen && buffer.empty()) return failure(kEmptyHost);
    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
    buffer.clear();
    state = State::kHost;
  } else {
    buffer += static_cast<char>(c);
  }
  return {};
}

Result<void> Machine::host_state(int c) {
  // Colons between brackets belong to an IPv6 address and do not start a port.
  if (c == ':' && !inside_brackets) {
    if (buffer.empty()) return failure(kEmptyHost);
    url.host = LK_TRY(parse_host(buffer, !url.special()));
    buffer.clear();
    state = State::kPort;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
    --p;
    if (url.special() && buffer.empty()) return failure(kEmptyHost);
    url.host = LK_TRY(parse_host(buffer, !url.special()));
    buffer.clear();
    state = State::kPathStart;
  } else {
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer += static_cast<char>(c);
  }
  return {};
}

Result<void> Machine::port_state(int c) {
  if (is_digit(c)) {
    buffer += static_cast<char>(c);
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
    if (!buffer.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer) {
        port = port * 10 + static_cast<std::uint32_t>(d - '0');
        // Tested after each digit, so port stays far below the limit of 32 bits however many
        // digits follow.
        if (port > 65535) return failure(kInvalidPort);
      }
      if (default_port(url.scheme) == port) {
        url.port.reset();
      } else {
        url.port = static_cast<std::uint16_t>(port);
      }
      buffer.clear();
    }
    reconsume_in(State::kPathStart);
  } else {
    return failure(kInvalidPort);
  }
  return {};
}

Result<void> Machine::file_state(int c) {
  url.scheme = "file";
  url.host = Host{"", HostKind::kEmpty};
  if (c == '/' || c == '\\') {
    state = State::kFileSlash;
  } else if (base != nullptr && base->scheme == "file") {
    url.host = base->host;
    url.path = base->path;
    url.query = base->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url.query.reset();
      if (!starts_with_windows_drive_letter(
              std::string_view{input}.substr(static_cast<std::size_t>(p)))) {
        shorten_path(url);
      } else {
        url.path.clear();
      }
      reconsume_in(State::kPath);
    }
  } else {
    reconsume_in(State::kPath);
  }
  return {};
}

Result<void> Machine::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state = State::kFileHost;
  } else {
    if (base != nullptr && base->scheme == "file") {
      url.host = base->host;
      if (!starts_with_windows_drive_letter(
              std::string_view{input}.substr(static_cast<std::size_t>(p))) &&
          !base->path.empty() && is_normalized_windows_drive_letter(base->path[0])) {
        // A path from the root stays on the base's drive: "/b" against a base path of /C:/a gives
        // /C:/b.
        url.path.push_back(base->path[0]);
      }
    }
    reconsume_in(State::kPath);
  }
  return {};
}

Result<void> Machine::file_host_state(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --p;
    if (is_windows_drive_letter(buffer)) {
      // "file://C:/" names a drive, not a host; the buffer becomes the first segment.
      state = State::kPath;
    } else if (buffer.empty()) {
      url.host = Host{"", HostKind::kEmpty};
      state = State::kPathStart;
    } else {
      Host host = LK_TRY(parse_host(buffer, false));
      if (host.text == "localhost") host = Host{"", HostKind::kEmpty};
      url.host = std::move(host);
      buffer.clear();
      state = State::kPathStart;
    }
  } else {
    buffer += static_cast<char>(c);
  }
  return {};
}

Result<void> Machine::path_start_state(int c) {
  if (url.special()) {
    state = State::kPath;
    if (c != '/' && c != '\\') --p;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state = State::kPath;
    if (c != '/') --p;
  }
  return {};
}

Result<void> Machine::path_state(int c) {
  const bool slash = c == '/' || (url.special() && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    if (is_double_dot(buffer)) {
      shorten_path(url);
      // After a final ".." an empty segment keeps the trailing slash: "/a/b/.." becomes "/a/".
      if (!slash) url.path.emplace_back();
    } else if (is_single_dot(buffer) && !slash) {
      url.path.emplace_back();
    } else if (!is_single_dot(buffer)) {
      if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
        // A first segment "C|" is stored as "C:", the form that shorten_path recognises.
        buffer[1] = ':';
      }
      url.path.push_back(buffer);
    }
    buffer.clear();
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    }
  } else {
    // Encoded while buffering, so the dot tests see the final text; "%2e" arrives unchanged
    // because the percent sign is not encoded.
    append_encoded(buffer, static_cast<char>(c), EncodeSet::kPath);
  }
  return {};
}

Result<void> Machine::opaque_path_state(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space right before the query or fragment would be lost when the URL is
    // re-parsed after that part is removed, so it is kept encoded.
    const std::string_view rest = remaining(p);
    url.opaque += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
  } else if (c != kEof) {
    append_encoded(url.opaque, static_cast<char>(c), EncodeSet::kC0Control);
  }
  return {};
}

Result<void> Machine::query_state(int c) {
  if (c == '#' || c == kEof) {
    // Special schemes also encode the apostrophe. The query can be dereferenced because
    // start_query sets it before this state is entered.
    const EncodeSet set = url.special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
    for (char ch : buffer) append_encoded(*url.query, ch, set);
    buffer.clear();
    if (c == '#') {
      start_fragment();
    }
  } else {
    buffer += static_cast<char>(c);
  }
  return {};
}

Result<void> Machine::fragment_state(int c) {
  // start_fragment has set the fragment before this state runs. There is no exit to another state:
  // a further "#" is part of the fragment.
  if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::kFragment);
  return {};
}

}  // namespace

Result<Record> UrlParser::run(std::string_view raw, const Record* base) {
  return Machine(preprocess(raw), base).run();
}

Url UrlParser::finish(Record r) {
  Url out;
  // Read before the scheme is moved away, since special() looks at it.
  out.special_ = r.special();
  out.scheme_ = std::move(r.scheme);
  out.username_ = std::move(r.username);
  out.password_ = std::move(r.password);
  if (r.host) {
    out.host_ = std::move(r.host->text);
    out.host_kind_ = r.host->kind;
  }
  out.port_ = r.port;
  out.opaque_path_ = r.opaque_path;
  if (r.opaque_path) {
    out.pathname_ = std::move(r.opaque);
  } else {
    for (const std::string& segment : r.path) {
      out.pathname_ += '/';
      out.pathname_ += segment;
    }
  }
  if (r.query) out.search_ = "?" + *r.query;
  if (r.fragment) out.hash_ = "#" + *r.fragment;

  std::string& href = out.href_;
  href = out.scheme_ + ":";
  if (out.host_kind_ != HostKind::kNone) {
    href += "//";
    if (!out.username_.empty() || !out.password_.empty()) {
      href += out.username_;
      if (!out.password_.empty()) href += ":" + out.password_;
      href += '@';
    }
    href += out.host_;
    if (out.port_) href += ":" + std::to_string(*out.port_);
  } else if (!r.opaque_path && r.path.size() > 1 && r.path[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    href += "/.";
  }
  href += out.pathname_;
  href += out.search_;
  href += out.hash_;
  return out;
}

Result<Url> UrlParser::parse(std::string_view input, const Url* base_url) {
  constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();
  if (input.size() > kMaxLength) return failure(kTooLong);
  try {
    // Lives until the end of the block, because the Machine keeps just a pointer to it.
    std::optional<Record> base;
    if (base_url != nullptr) base = to_record(*base_url);
    Record record = LK_TRY(run(input, base ? &*base : nullptr));
    Url url = finish(std::move(record));
    // Percent-encoding can triple the length of what came in.
    if (url.href_.size() > kMaxLength) return failure(kTooLong);
    return url;
  } catch (const std::exception&) {
    // Only allocation can throw here, and only for inputs near the size limit.
    return failure(kTooLong);
  }
}

Result<Url> parse_url(std::string_view input) { return UrlParser::parse(input, nullptr); }

Result<Url> parse_url(std::string_view input, const Url& base) {
  return UrlParser::parse(input, &base);
}

}  // namespace larkspire::base
