/*
 * Builds a tree of JsonValue from text in a single left-to-right pass, with one cursor, `pos_`,
 * shared by all the reading methods. `run` alternates between two phases: it reads a scalar or
 * opens a container, then hands the finished value to the innermost open container, closing
 * containers for as long as closing brackets follow. Open containers wait in `stack_`, and for
 * objects the frame also holds the name read ahead of its value. The readers below `run` expect
 * the cursor on their first character and leave it just past what they consumed. The first failure
 * ends the parse and discards the partial tree.
 */
#include "base/json_parser.h"

#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace larkspire::base {
namespace {

// Which message is used depends on where the input stops: `[1,` reports the list, `{"a"` the
// object, `{"a` the string, and `{"a":` a value, because the colon has already been consumed.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";

// Accepts either letter case; -1 marks a character that is not a hex digit, which `hex4` turns
// into an error.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes, choosing the length by range: 0xE9 is below 0x800
// and becomes C3 A9, 0x20AC is below 0x10000 and becomes E2 82 AC. There is no surrogate check
// here; `unicode_escape` refuses lone ones and yields at most 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An explicit stack of open containers instead of recursion, so hostile nesting cannot
// exhaust the thread's stack; the depth limit bounds the stack itself.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : in_(text), max_depth_(max_depth) {}

  Result<JsonValue> run() {
    for (;;) {
      JsonValue value;
      skip_whitespace();
      if (at_end()) {
        return fail(kEofValue);
      }
      const char c = in_[pos_];
      if (c == '[' || c == '{') {
        // Checked before the push, so a limit of 127 admits 127 open containers and refuses the
        // next one, even if it is empty. A limit of 0 still lets a bare scalar through.
        if (stack_.size() >= max_depth_) {
          return fail("recursion limit exceeded");
        }
        ++pos_;
        const bool is_array = c == '[';
        stack_.push_back(
            {is_array ? JsonValue::make_array() : JsonValue::make_object(), std::string()});
        skip_whitespace();
        if (at_end()) {
          return fail(is_array ? kEofList : kEofObject);
        }
        // An empty container is completed here, since the loop would otherwise demand a first
        // value and reject `[]`. For an object the first name must be read before going round,
        // because the top of the loop reads just the value.
        if (in_[pos_] != (is_array ? ']' : '}')) {
          if (!is_array) {
            LK_TRY(member_name());
          }
          continue;  // parse the first element or member value
        }
        ++pos_;
        value = pop();
      } else {
        value = LK_TRY(scalar());
      }
      // Attach completed values to their containers until one expects another value.
      for (;;) {
        // An empty stack means the outermost value is complete, so nothing but whitespace may
        // follow. This also catches leftovers of a literal, such as the `x` in `truex`.
        if (stack_.empty()) {
          skip_whitespace();
          if (!at_end()) {
            return fail("trailing characters");
          }
          return value;
        }
        Frame& top = stack_.back();
        const bool is_array = top.container.kind() == JsonValue::Kind::kArray;
        if (is_array) {
          top.container.items().push_back(std::move(value));
        } else {
          // Members are appended in input order without looking for repeated names; that decision
          // is left to whoever reads the object. The moved-from name is refilled by `member_name`
          // before the next value is attached.
          top.container.members().push_back({std::move(top.name), std::move(value)});
        }
        skip_whitespace();
        if (at_end()) {
          return fail(is_array ? kEofList : kEofObject);
        }
        const char next = in_[pos_];
        if (next == ',') {
          ++pos_;
          skip_whitespace();
          if (at_end()) {
            return fail(is_array ? kEofList : kEofObject);
          }
          // Looking past the comma gives `[1,]` its own message; without this the closing bracket
          // would be taken as the start of a value and reported as "expected value".
          if (in_[pos_] == (is_array ? ']' : '}')) {
            return fail("trailing comma");
          }
          if (!is_array) {
            LK_TRY(member_name());
          }
          // Leaves the attach loop so that the outer loop reads the value this comma promised.
          break;
        }
        if (next != (is_array ? ']' : '}')) {
          return fail(is_array ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        ++pos_;
        // The closed container is now the completed value, and the next round attaches it to its
        // parent. In `[[1]]` the first `]` yields the inner array, which is pushed into the outer
        // one before the second `]` is examined.
        value = pop();
      }
    }
  }

 private:
  struct Frame {
    JsonValue container;
    std::string name;  // objects: the name of the member whose value is being read
  };

  bool at_end() const { return pos_ >= in_.size(); }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = in_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  // Requires an open container. The value is moved out first because `pop_back` destroys the frame
  // holding it.
  JsonValue pop() {
    JsonValue value = std::move(stack_.back().container);
    stack_.pop_back();
    return value;
  }

  // At a non-whitespace character inside an object: reads `"name"` and the colon.
  Result<void> member_name() {
    if (in_[pos_] != '"') {
      return fail("key must be a string");
    }
    stack_.back().name = LK_TRY(string());
    skip_whitespace();
    if (at_end()) {
      return fail(kEofObject);
    }
    if (in_[pos_] != ':') {
      return fail("expected `:`");
    }
    ++pos_;
    return {};
  }

  // Picks the reader by the first character without consuming it; the caller has already ruled out
  // the end of input.
  Result<JsonValue> scalar() {
    switch (in_[pos_]) {
      case '"':
        return JsonValue::make_string(LK_TRY(string()));
      case 't':
        LK_TRY(literal("true"));
        return JsonValue::make_bool(true);
      case 'f':
        LK_TRY(literal("false"));
        return JsonValue::make_bool(false);
      case 'n':
        LK_TRY(literal("null"));
        return JsonValue();
      default:
        if (in_[pos_] == '-' || is_ascii_digit(in_[pos_])) {
          return number();
        }
        return fail("expected value");
    }
  }

  Result<void> literal(std::string_view word) {
    // A word cut short by the end of input is reported differently from a wrong letter: `tru` is
    // an EOF error, `trux` is "expected ident".
    for (const char expected : word) {
      if (at_end()) {
        return fail(kEofValue);
      }
      if (in_[pos_] != expected) {
        return fail("expected ident");
      }
      ++pos_;
    }
    return {};
  }

  // Consumes one or more digits. Requiring the first one is what refuses `1.`, `1e+` and a lone
  // `-`.
  Result<void> digits() {
    if (at_end()) {
      return fail(kEofValue);
    }
    if (!is_ascii_digit(in_[pos_])) {
      return fail("invalid number");
    }
    while (!at_end() && is_ascii_digit(in_[pos_])) {
      ++pos_;
    }
    return {};
  }

  Result<JsonValue> number() {
    const std::size_t start = pos_;
    if (in_[pos_] == '-') {
      ++pos_;
    }
    // A leading zero must stand alone in the integer part, so `0`, `-0` and `0.5` pass while `01`
    // is refused.
    if (!at_end() && in_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_ascii_digit(in_[pos_])) {
        return fail("invalid number");
      }
    } else {
      LK_TRY(digits());
    }
    if (!at_end() && in_[pos_] == '.') {
      ++pos_;
      LK_TRY(digits());
    }
    if (!at_end() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (in_[pos_] == '+' || in_[pos_] == '-')) {
        ++pos_;
      }
      LK_TRY(digits());
    }
    const std::string_view token = in_.substr(start, pos_ - start);
    JsonValue value = JsonValue::make_number(std::string(token));
    // Integers are tried first, and one too large for 64 bits is still accepted if a double can
    // hold its magnitude. `1e400` fails all three tests, while `1e-400` passes because underflow
    // converts to zero.
    if (!value.to_u64() && !value.to_i64() && !json_number_to_double(token)) {
      return fail("number out of range");
    }
    return value;
  }

  // Reads exactly four digits, so the result is at most 0xFFFF; `00e9` accumulates to 233.
  Result<std::uint32_t> hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        return fail(kEofString);
      }
      const int digit = hex_digit(in_[pos_]);
      if (digit < 0) {
        return fail("invalid escape");
      }
      value = value * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return value;
  }

  // After the backslash and "u" of an escape: one code point, surrogate pairs joined.
  Result<std::uint32_t> unicode_escape() {
    const std::uint32_t first = LK_TRY(hex4());
    if (first >= 0xDC00 && first <= 0xDFFF) {
      return fail("invalid unicode code point");
    }
    if (first < 0xD800 || first > 0xDBFF) {
      return first;
    }
    const std::string_view rest = in_.substr(pos_);
    // Input that stops where the second half of a pair could still begin counts as an unfinished
    // string, not as a lone surrogate.
    if (rest.empty() || rest == "\\") {
      return fail(kEofString);
    }
    if (rest.substr(0, 2) != "\\u") {
      return fail("lone leading surrogate in hex escape");
    }
    pos_ += 2;
    const std::uint32_t second = LK_TRY(hex4());
    if (second < 0xDC00 || second > 0xDFFF) {
      return fail("lone leading surrogate in hex escape");
    }
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // At the opening quote: the unescaped text, which must be valid UTF-8.
  Result<std::string> string() {
    ++pos_;
    std::string out;
    // Start of the stretch of plain characters not yet copied to `out`; such stretches are
    // appended whole at an escape or at the closing quote.
    std::size_t run_start = pos_;
    for (;;) {
      if (at_end()) {
        return fail(kEofString);
      }
      // Made unsigned because bytes of 0x80 and above would be negative where `char` is signed,
      // and the test below would refuse them as control characters.
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        out.append(in_.substr(run_start, pos_ - run_start));
        ++pos_;
        break;
      }
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      out.append(in_.substr(run_start, pos_ - run_start));
      ++pos_;
      if (at_end()) {
        return fail(kEofString);
      }
      const char escape = in_[pos_++];
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u':
          append_utf8(out, LK_TRY(unicode_escape()));
          break;
        default:
          return fail("invalid escape");
      }
      // The next plain stretch begins after the whole escape, including the hex digits that
      // `unicode_escape` consumed.
      run_start = pos_;
    }
    // Escapes only add whole characters, so checking the result covers the raw bytes.
    if (!is_valid_utf8(out)) {
      return fail("invalid unicode code point");
    }
    return out;
  }

  // A view, not a copy: the text must stay alive until `run` returns.
  std::string_view in_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
  // The innermost open container is last, and the size is the current nesting depth.
  std::vector<Frame> stack_;
};

}  // namespace

Result<JsonValue> parse_json(std::string_view text, std::size_t max_depth) {
  return Parser(text, max_depth).run();
}

}  // namespace larkspire::base
