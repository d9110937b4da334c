// Memory pools: small blocks cut from chunks of allocate_memory, all
// released at once.
#include <cstddef>

#include "system.h"

// Under AddressSanitizer the free part of a chunk is poisoned, and a block
// is made addressable only for the bytes asked for, so that reading or
// writing past a block is found as it would be past a block of its own.
#if defined(__SANITIZE_ADDRESS__)
#define KEP_POOL_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEP_POOL_POISONED 1
#endif
#endif
#if defined(KEP_POOL_POISONED)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(at, n) ASAN_POISON_MEMORY_REGION(at, n)
#define POOL_UNPOISON(at, n) ASAN_UNPOISON_MEMORY_REGION(at, n)
#else
#define POOL_POISON(at, n) ((void)(at), (void)(n))
#define POOL_UNPOISON(at, n) ((void)(at), (void)(n))
#endif

namespace {

constexpr size_t kBlockAlign = alignof(std::max_align_t);
// A chunk begins with the chunk taken before it and its own size, in the
// room of one aligned block.
struct ChunkHeader {
    void* before;
    size_t size;
};
constexpr size_t kChunkHeader = kBlockAlign;
static_assert(sizeof(ChunkHeader) <= kChunkHeader, "the header fits its block");

}  // namespace

void* pool_allocate(MemoryPool* pool, size_t asked) {
    size_t bytes = (asked + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    if (bytes == 0) bytes = kBlockAlign;
    if (bytes > pool->left) {
        size_t size = pool->next_chunk == 0 ? kPoolFirstChunk : pool->next_chunk;
        if (size < kChunkHeader + bytes) size = kChunkHeader + bytes;
        auto* chunk = static_cast<unsigned char*>(allocate_memory(size));
        if (chunk == nullptr) return nullptr;
        *reinterpret_cast<ChunkHeader*>(chunk) = ChunkHeader{pool->chunks, size};
        pool->chunks = chunk;
        pool->free = chunk + kChunkHeader;
        pool->left = size - kChunkHeader;
        POOL_POISON(pool->free, pool->left);
        pool->next_chunk = size < kPoolChunkMax / 2 ? 2 * size : kPoolChunkMax;
    }
    void* block = pool->free;
    POOL_UNPOISON(block, asked);
    pool->free += bytes;
    pool->left -= bytes;
    return block;
}

void release_pool(MemoryPool* pool) {
    while (pool->chunks != nullptr) {
        const ChunkHeader header = *static_cast<ChunkHeader*>(pool->chunks);
        POOL_UNPOISON(pool->chunks, header.size);
        release_memory(pool->chunks);
        pool->chunks = header.before;
    }
    *pool = MemoryPool{};
}
