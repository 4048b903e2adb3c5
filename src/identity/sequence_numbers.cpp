/*
 * Counts in memory below a bound kept in the shared state: take() raises and saves the bound when
 * the counter reaches it, and settle() lowers it to the counter.
 */
#include "identity/sequence_numbers.h"

#include <limits>

namespace larkspire::identity {

SequenceNumbers::SequenceNumbers(const StateStore& store, AgentState& state)
    : store_(store), state_(state), next_(state.next_sequence) {}

base::Result<std::uint64_t> SequenceNumbers::take() {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  if (next_ >= state_.next_sequence) {
    const std::uint64_t stored = state_.next_sequence;
    // From 0 the bound becomes 128, so 0 to 127 cost one save.
    state_.next_sequence = next_ <= kLargest - kSequenceBlock ? next_ + kSequenceBlock : kLargest;
    // Stored before the number is handed out: a restart after a crash starts above it.
    if (auto saved = store_.save(state_); !saved) {
      state_.next_sequence = stored;
      return base::fail(std::move(saved.error()));
    }
  }
  const std::uint64_t number = next_;
  if (next_ < kLargest) ++next_;
  return number;
}

base::Result<void> SequenceNumbers::settle() {
  if (state_.next_sequence == next_) return {};
  // With both equal, a later take() reserves a new block first.
  state_.next_sequence = next_;
  return store_.save(state_);
}

}  // namespace larkspire::identity
