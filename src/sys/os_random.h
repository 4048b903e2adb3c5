// The operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/uuid.h"

namespace larkspire::sys {

// Fills `out` from getrandom(2); blocks only until the kernel pool is initialised.
void random_bytes(std::span<std::uint8_t> out);

// A fresh random (version 4) identifier.
base::Uuid new_uuid_v4();

}  // namespace larkspire::sys
