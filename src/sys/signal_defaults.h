// Signals as the agent expects to find them, whatever its parent left behind.
#pragma once

namespace larkspire::sys {

// Puts SIGCHLD and SIGINT back to their default dispositions and unblocks them. A parent
// that ignored SIGCHLD would leave every child to be reaped by the kernel, so no tool's exit
// could be waited for; one that ignored SIGINT would take away its default effect before the
// first pause. Call before any thread exists (the mask is per thread, and threads inherit it).
void restore_signal_defaults();

}  // namespace larkspire::sys
