// The size of a memory page, which /proc reports resident sizes in.
#pragma once

#include <cstdint>

namespace larkspire::sys {

std::uint64_t page_size();

}  // namespace larkspire::sys
