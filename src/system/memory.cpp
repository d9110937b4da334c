// The one place that asks the machine for memory.
#include <cstdlib>

#include "system.h"

void* allocate_memory(size_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void release_memory(void* block) {
    std::free(block);
}
