/*
 * Trims glibc's heaps with no padding kept; whether anything was released is ignored.
 */
#include "sys/free_memory.h"

#include <malloc.h>

namespace larkspire::sys {

void release_free_memory() { static_cast<void>(malloc_trim(0)); }

}  // namespace larkspire::sys
