// Replacements for the two platform seams, for the test build kep_seamed.
//   KEP_TEST_FREE_BYTES=N   the current filesystem has N bytes free ("fail": the query fails)
//   KEP_TEST_FAIL_ALLOC=N   the Nth request for memory (from 1) fails; the others succeed
#include <cstdlib>
#include <cstring>

#include "system.h"

namespace {
unsigned long allocations = 0;

bool this_request_fails() {
    ++allocations;
    const char* fail = std::getenv("KEP_TEST_FAIL_ALLOC");
    return fail != nullptr && std::strtoul(fail, nullptr, 10) == allocations;
}
}  // namespace

void* allocate_memory(size_t bytes) {
    if (this_request_fails()) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* allocate_zeroed_memory(size_t count, size_t size) {
    if (this_request_fails()) return nullptr;
    return std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
}

void release_memory(void* block) {
    std::free(block);
}

int query_free_space(uint64_t* free_bytes_out, uint64_t* total_bytes_out) {
    const char* value = std::getenv("KEP_TEST_FREE_BYTES");
    if (value == nullptr) value = "1000000000";
    if (std::strcmp(value, "fail") == 0) return -1;
    *free_bytes_out = std::strtoull(value, nullptr, 10);
    *total_bytes_out = *free_bytes_out * 2;
    return 0;
}
