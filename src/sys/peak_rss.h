// The process's peak resident memory so far, for the memory figures of the benchmarks.
#pragma once

#include <cstdint>

namespace larkspire::sys {

std::uint64_t peak_resident_bytes();

}  // namespace larkspire::sys
