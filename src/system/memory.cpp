// The one place that asks the machine for memory.
#include <cstdlib>

#include "system.h"

void* allocate_memory(size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

// A large block comes from the system already cleared, so it costs no
// pass of its own.
void* allocate_zeroed_memory(size_t count, size_t size) {
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void release_memory(void* block) {
    std::free(block);
}
