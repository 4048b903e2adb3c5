// Handing memory that the process has freed back to the system.
#pragma once

namespace larkspire::sys {

// Returns the free pages of the allocator's heaps to the kernel. A cycle allocates and frees
// a few hundred kilobytes (tool output, the process table, the batch text); without this the
// allocator keeps them resident through the pause. Costs microseconds on a heap of this size.
void release_free_memory();

}  // namespace larkspire::sys
