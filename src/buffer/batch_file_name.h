// Names of telemetry buffer files. A name is the sequence number zero-padded to 20 digits,
// "_", the idempotency key in lower-case hyphenated form and ".json": 62 characters, so a
// byte-wise sort of names is the numeric order of sequence numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/uuid.h"

namespace larkspire::buffer {

inline constexpr std::size_t kBatchFileNameLength = 62;

std::string batch_file_name(std::uint64_t sequence_number, const base::Uuid& idempotency_key);

// True when the entry name's extension, the text after its last dot, is exactly "json".
// A name without a dot, or whose only dot is its first character, has no extension.
bool is_pending_file_name(std::string_view name);

}  // namespace larkspire::buffer
