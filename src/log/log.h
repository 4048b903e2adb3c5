// JSON-lines logging: one compact object per event on standard output,
// {"timestamp":...,"level":...,"fields":{"message":...,<fields in declared order>},"target":...}.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/timestamp.h"

namespace larkspire::log {

enum class Level : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError, kOff };

// Targets of the agent's modules.
inline constexpr std::string_view kAgent = "larkspire_agent";
inline constexpr std::string_view kBuffer = "larkspire_agent::buffer";
inline constexpr std::string_view kCollectors = "larkspire_agent::collectors";

struct Field {
  using Value = std::variant<std::string, std::uint64_t, std::int64_t, bool, double>;
  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  // Every integer is held as the 64-bit type of its signedness.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Field(std::string_view n, I v)
      : name(n),
        value(std::in_place_type<
                  std::conditional_t<std::is_signed_v<I>, std::int64_t, std::uint64_t>>,
              v) {}
  std::string_view name;
  Value value;
};

// target prefix -> lowest level written; the longest matching prefix decides.
class Filter {
 public:
  struct Directive {
    std::string target;  // empty: every target
    Level level;
  };
  // "target=level,level,..."; nothing on unparsable text.
  static std::optional<Filter> parse(std::string_view text);
  static Filter default_filter();  // larkspire_agent=info
  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

 private:
  std::vector<Directive> directives_;
};

// Reads LARKSPIRE_LOG (unset or unparsable: the default filter) and starts writing to
// standard output, each line after its journal priority prefix when standard output is the
// journal's stream (JOURNAL_STREAM). Safe to call once at start; later calls replace both.
void initialize_logging();

// Test seam: where formatted lines go (default: standard output), the filter, and whether
// lines carry the journal priority prefix.
void set_sink(std::function<void(std::string_view line)> sink);
void set_filter(Filter filter);
void set_journal_priorities(bool on);

// Formats one line without the trailing newline.
std::string format_line(base::Timestamp at, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields);

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::kInfo, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::kWarn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::kError, target, message, fields);
}

}  // namespace larkspire::log
