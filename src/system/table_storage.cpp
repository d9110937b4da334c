// The storage of a table that may outgrow its first, static storage: it
// moves to a block twice the size, from allocate_memory, with its elements
// copied and the new half zeroed, as static storage starts.  The block it
// leaves is released; the static storage never is.
#include <cstring>

#include "system.h"

void* grown_storage(void* storage, size_t element_size, int32_t capacity, int32_t fixed_capacity) {
    if (capacity > INT32_MAX / 2) return nullptr;
    size_t old_bytes = element_size * static_cast<size_t>(capacity);
    void* block = allocate_memory(2 * old_bytes);
    if (block == nullptr) return nullptr;
    std::memcpy(block, storage, old_bytes);
    std::memset(static_cast<char*>(block) + old_bytes, 0, old_bytes);
    if (capacity > fixed_capacity) release_memory(storage);
    return block;
}

bool grow_name_table(NameTable* table) {
    const char** grown = grown_storage(table->names, table->capacity, table->fixed_capacity);
    if (grown == nullptr) return false;
    table->names = grown;
    table->capacity *= 2;
    return true;
}
