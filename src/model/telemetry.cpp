/*
 * Holds the helpers collectors build their telemetry with: a metric is made, given labels of
 * bounded length, and gathered with snapshots in a CollectorOutput that can absorb another.
 */
#include "model/telemetry.h"

#include <iterator>
#include <utility>

namespace larkspire::model {

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each byte that is not a continuation byte starts a new scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0U) != 0x80U) {
      // Tested before counting, so the cut falls where a character starts and no UTF-8 sequence is
      // split. For "aé" and a limit of 1, the first byte of "é" finds chars at 1 and "a" is
      // returned; with a limit of 2 the whole text is.
      if (chars == max_chars) {
        return std::string(text.substr(0, i));
      }
      ++chars;
    }
  }
  return std::string(text);
}

MetricInput MetricInput::make(std::string category, std::string metric_key, std::string unit,
                              double value) {
  MetricInput metric;
  metric.category = std::move(category);
  metric.metric_key = std::move(metric_key);
  metric.unit = std::move(unit);
  metric.value = value;
  return metric;
}

// Callable only on a temporary or moved metric, which suits chaining after make. Names that agree
// in their first 64 characters share one label, and the later text replaces the earlier.
MetricInput MetricInput::with_label(std::string_view name, std::string_view text) && {
  labels.insert_or_assign(truncate_chars(name, 64), truncate_chars(text, 128));
  return std::move(*this);
}

// Taking other by value lets its elements be moved out; a caller that passes a copy keeps its own
// output intact.
void CollectorOutput::append(CollectorOutput other) {
  metrics.insert(metrics.end(), std::make_move_iterator(other.metrics.begin()),
                 std::make_move_iterator(other.metrics.end()));
  snapshots.insert(snapshots.end(), std::make_move_iterator(other.snapshots.begin()),
                   std::make_move_iterator(other.snapshots.end()));
}

}  // namespace larkspire::model
