// Memory pools: blocks that are aligned, apart and whole, whatever their
// sizes, across chunks, and a pool that is as new once released.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "system.h"

namespace {

TEST(SystemMemoryPool, BlocksAreAlignedApartAndKeepTheirBytes) {
    // Small blocks that fill the first chunks, one larger than a whole
    // chunk, and small ones again after it.
    std::vector<size_t> sizes = {0, 1, 15, 16, 17, 48, 200, 241, 3};
    for (int i = 0; i < 5000; ++i) sizes.push_back(static_cast<size_t>(1 + i % 40));
    sizes.push_back(3 * kPoolChunkMax);
    for (int i = 0; i < 100; ++i) sizes.push_back(static_cast<size_t>(i));

    MemoryPool pool{};
    std::vector<unsigned char*> blocks;
    for (size_t i = 0; i < sizes.size(); ++i) {
        auto* block = static_cast<unsigned char*>(pool_allocate(&pool, sizes[i]));
        ASSERT_NE(nullptr, block) << "block " << i;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t)) << "block " << i;
        std::memset(block, static_cast<int>(i & 0xFF), sizes[i]);
        blocks.push_back(block);
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        for (size_t b = 0; b < sizes[i]; ++b) {
            ASSERT_EQ(static_cast<unsigned char>(i & 0xFF), blocks[i][b]) << "byte " << b << " of block " << i;
        }
    }

    release_pool(&pool);
    EXPECT_EQ(nullptr, pool.chunks);
    EXPECT_EQ(0u, pool.left);
    EXPECT_EQ(0u, pool.next_chunk);
    EXPECT_NE(nullptr, pool_allocate(&pool, 10));  // usable again
    release_pool(&pool);
}

// A block as large as a chunk, or larger, gets a chunk with room for the
// chunk's header as well: the free part left is never more than was taken.
TEST(SystemMemoryPool, ABlockTheSizeOfAChunkFitsItsChunk) {
    for (size_t asked : {kPoolFirstChunk - alignof(std::max_align_t) + 1, kPoolFirstChunk, kPoolChunkMax}) {
        SCOPED_TRACE(asked);
        MemoryPool pool{};
        auto* block = static_cast<unsigned char*>(pool_allocate(&pool, asked));
        ASSERT_NE(nullptr, block);
        std::memset(block, 0x5A, asked);
        EXPECT_LT(pool.left, kPoolChunkMax) << "the block ran past its chunk";
        release_pool(&pool);
    }
}

}  // namespace
