// The agent's own process and user identifiers.
#pragma once

#include <cstdint>

namespace larkspire::sys {

std::uint32_t own_pid();

// The effective user id: whom the agent's files must belong to.
std::uint32_t effective_user_id();

}  // namespace larkspire::sys
