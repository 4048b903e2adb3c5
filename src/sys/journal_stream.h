// Whether a standard stream is connected to the journal, as the service manager announces it.
#pragma once

#include <string_view>

namespace larkspire::sys {

// True when `fd` is the stream named by `journal_stream`, the "device:inode" text (both
// decimal) that systemd puts into JOURNAL_STREAM. Anything malformed, or a descriptor that
// cannot be queried, is false: the stream is then written as it is everywhere else.
bool is_journal_stream(int fd, std::string_view journal_stream);

// The same against the process's JOURNAL_STREAM; false when it is not set.
bool is_journal_stream(int fd);

}  // namespace larkspire::sys
