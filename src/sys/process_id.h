// The agent's own process identifier.
#pragma once

#include <cstdint>

namespace larkspire::sys {

std::uint32_t own_pid();

}  // namespace larkspire::sys
