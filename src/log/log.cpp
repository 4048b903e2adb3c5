/*
 * Turns events into JSON lines and writes those the filter lets through to a sink or, without one,
 * to standard output. A single Logger holds the filter, the sink and the journal flag, and the
 * setters replace them under its mutex. An event takes that mutex twice, first to ask the filter
 * and then to write, and is formatted in between, so threads do not wait for each other's
 * formatting. Until initialize_logging runs, the default filter applies and no priority prefix is
 * written.
 */
#include "log/log.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/json_writer.h"
#include "log/journal_prefix.h"
#include "sys/clock.h"
#include "sys/journal_stream.h"
#include "sys/write_all.h"

namespace larkspire::log {
namespace {

// Case does not matter, so "WARN" and "warn" give the same level. The unsigned char parameter
// keeps bytes above 127 from reaching std::tolower as negative values, which would be undefined.
std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "trace") return Level::kTrace;
  if (lower == "debug") return Level::kDebug;
  if (lower == "info") return Level::kInfo;
  if (lower == "warn") return Level::kWarn;
  if (lower == "error") return Level::kError;
  if (lower == "off") return Level::kOff;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == ':' || c == '-';
  });
}

const char* level_name(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
    case Level::kOff: break;
  }
  return "OFF";
}

struct Logger {
  std::mutex mutex;
  Filter filter = Filter::default_filter();
  bool journal_priorities = false;
  std::function<void(std::string_view)> sink;
};

// A function-local static is built on first use, under the language's own thread-safe guard, so an
// event logged during another file's static initialization still finds a ready logger.
Logger& logger() {
  static Logger instance;
  return instance;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    // After the last comma find returns npos; min turns that into the end of the text, so start
    // becomes size + 1 and the loop ends.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    start = comma + 1;
    // Empty items are skipped, so "info,,larkspire_agent=debug" holds two directives.
    if (item.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare level sets every target; a bare target enables it fully.
      if (auto level = parse_level(item)) {
        // An empty target is a prefix of every target, so this directive matches everything yet
        // loses to a longer one that also matches.
        filter.directives_.push_back({"", *level});
      } else if (valid_target(item)) {
        filter.directives_.push_back({std::string(item), Level::kTrace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = item.substr(0, eq);
    const auto level = parse_level(item.substr(eq + 1));
    // One bad item rejects the whole text, so a partly understood filter is never applied. Only
    // the first '=' splits: "a=b=info" fails because "b=info" is no level.
    if (!level || !valid_target(target)) {
      return std::nullopt;
    }
    filter.directives_.push_back({std::string(target), *level});
  }
  if (filter.directives_.empty()) {
    return std::nullopt;
  }
  return filter;
}

Filter Filter::default_filter() {
  Filter filter;
  filter.directives_.push_back({std::string(kAgent), Level::kInfo});
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // Plain text prefixes are compared, not "::" segments. Given
    // "larkspire_agent=info,larkspire_agent::buffer=debug", a debug event of the buffer target
    // passes by the longer directive, while one of the collectors target meets only the first and
    // is dropped. The >= lets the later of two equally long directives win.
    if (target.substr(0, d.target.size()) == d.target &&
        (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  // Relies on Level being declared from kTrace up to kOff. kOff is tested by itself because an
  // event of level kOff would otherwise pass the comparison. A target that no directive matches is
  // not written.
  return best != nullptr && best->level != Level::kOff && level >= best->level;
}

std::string format_line(base::Timestamp at, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields) {
  std::string line;
  line.reserve(160);
  base::JsonWriter w(line);
  w.begin_object();
  w.key("timestamp");
  w.string(base::format_rfc3339_micros(at));
  w.key("level");
  w.string(level_name(level));
  w.key("fields");
  w.begin_object();
  w.key("message");
  w.string(message);
  for (const Field& field : fields) {
    w.key(field.name);
    std::visit(
        [&w](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            w.string(v);
          } else if constexpr (std::is_same_v<V, std::uint64_t>) {
            w.u64(v);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            w.i64(v);
          } else if constexpr (std::is_same_v<V, bool>) {
            w.boolean(v);
          } else {
            // The four types tested above leave only double from Field::Value; a type added to
            // that variant would land here too.
            w.f64(v);
          }
        },
        field.value);
  }
  w.end_object();
  w.key("target");
  w.string(target);
  w.end_object();
  return line;
}

void initialize_logging() {
  const char* text = std::getenv("LARKSPIRE_LOG");
  std::optional<Filter> filter;
  if (text != nullptr) {
    filter = Filter::parse(text);
  }
  set_filter(filter ? *filter : Filter::default_filter());
  set_journal_priorities(sys::is_journal_stream(1));
}

void set_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logger().mutex);
  logger().sink = std::move(sink);
}

void set_filter(Filter filter) {
  std::lock_guard lock(logger().mutex);
  logger().filter = std::move(filter);
}

void set_journal_priorities(bool on) {
  std::lock_guard lock(logger().mutex);
  logger().journal_priorities = on;
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  Logger& l = logger();
  {
    // The inner scope releases the mutex before formatting; the second lock below would otherwise
    // deadlock.
    std::lock_guard lock(l.mutex);
    if (!l.filter.enabled(level, target)) {
      return;
    }
  }
  std::string line = format_line(sys::now_utc(), level, target, message, fields);
  std::lock_guard lock(l.mutex);
  if (l.journal_priorities) {
    // journald strips the prefix: the stored message stays exactly the JSON line.
    line.insert(0, journal_prefix(level));
  }
  if (l.sink) {
    // The sink gets the line without a newline and runs with the mutex held, so it must not log or
    // call a setter itself: std::mutex cannot be locked again by its owner.
    l.sink(line);
    return;
  }
  // One write per line, so a pipe or the journal sees each event whole and at once.
  line.push_back('\n');
  sys::write_all(1, line);
}

}  // namespace larkspire::log
