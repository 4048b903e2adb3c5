// Telemetry sequence numbers, handed out from memory. The identity file holds a bound reserved
// ahead of them, so a steady cycle does not rewrite the whole file (receipts and all) just to
// count: it is saved once per block of numbers, and with the exact next number at an orderly
// end. A crash skips at most the rest of a block; a number is never handed out twice.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "identity/agent_state.h"
#include "identity/state_store.h"

namespace larkspire::identity {

// Numbers reserved per save: at the default 30 s interval a day of batches (2,880) saves the
// identity file for them 23 times.
inline constexpr std::uint64_t kSequenceBlock = 128;

class SequenceNumbers {
 public:
  // Hands out numbers from `state.next_sequence` on; both must outlive this.
  SequenceNumbers(const StateStore& store, AgentState& state);

  // The next number. When the stored bound is reached, `state.next_sequence` is first raised
  // by a block (saturating at the largest 64-bit value) and saved; a failed save hands out
  // nothing and leaves the state as it was. At the largest value that value is handed out
  // again (the counter never wraps).
  base::Result<std::uint64_t> take();

  // Saves the exact next number in place of the reserved bound, so that a restart goes on
  // without a gap; for an orderly end.
  base::Result<void> settle();

 private:
  const StateStore& store_;
  AgentState& state_;
  std::uint64_t next_;
};

}  // namespace larkspire::identity
