// The free-space figures: the 32-bit product of a DiskSpace record, and
// the units that the query of the current drive reports.
#include <algorithm>
#include <cstdint>

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include "system.h"
#include "test_support.h"

namespace {

TEST(SystemDiskSpace, FreeBytesKeepsTheLow32BitsOfTheProduct) {
    const struct {
        uint16_t free_units, sectors_per_unit, bytes_per_sector;
        uint32_t bytes;
    } rows[] = {
        {1000, 4, 512, 2048000u},
        {40000, 64, 2048, 947912704u},  // 5242880000 does not fit
        {65535, 128, 512, 4294901760u}, // the most the query of this system reports
        {1, 1, 512, 512u},
        {0, 128, 512, 0u},
    };
    for (const auto& row : rows) {
        const DiskSpace space = {7, row.free_units, row.sectors_per_unit, row.bytes_per_sector};
        EXPECT_EQ(row.bytes, free_bytes(&space)) << row.free_units << " x " << row.sectors_per_unit << " x "
                                                 << row.bytes_per_sector;
    }
}

TEST(SystemDiskSpace, CurrentDriveInUnitsOf512ByteSectors) {
    reset_for_test();
    struct statvfs fs;
    ASSERT_EQ(0, statvfs(".", &fs));
    const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;

    ASSERT_EQ(0, disk_free(0, &disk_space));
    const DiskSpace space = disk_space;
    EXPECT_EQ(512, space.bytes_per_sector);
    // The smallest unit of 1, 2, 4 ... 128 sectors in which the free space
    // counts at most 65535 units: a unit above one sector is only taken
    // when half of it would have needed more than 65535.
    const uint16_t spu = space.sectors_per_unit;
    EXPECT_TRUE(spu == 1 || spu == 2 || spu == 4 || spu == 8 || spu == 16 || spu == 32 || spu == 64 || spu == 128)
        << spu;
    if (spu > 1) {
        EXPECT_GE(space.free_units, 32768) << "a smaller unit would do";
    }
    const uint64_t unit = 512u * spu;
    const uint64_t total_units = total / unit;
    EXPECT_EQ(total_units < 65535 ? total_units : 65535, space.total_units);
    EXPECT_EQ(static_cast<uint32_t>(space.free_units) * unit, free_bytes(&space));

    // Only the low 5 bits of the drive count; drives other than the
    // current one don't exist here and leave the record alone.
    EXPECT_EQ(0, disk_free(32, &disk_space));
    disk_space = DiskSpace{1, 2, 3, 4};
    EXPECT_EQ(-1, disk_free(1, &disk_space));
    EXPECT_EQ(1, disk_space.total_units);
    EXPECT_EQ(2, disk_space.free_units);
    EXPECT_EQ(3, disk_space.sectors_per_unit);
    EXPECT_EQ(4, disk_space.bytes_per_sector);
}

// The free space is what the user may still write (the available blocks),
// not the blocks that only a privileged user may fill.  The figure moves
// while other programs write, so it is taken on both sides of the query;
// where the file system keeps no reserve the two counts can't be told
// apart and the test says so.
TEST(SystemDiskSpace, FreeBytesAreWhatTheUserMayWrite) {
    reset_for_test();
    struct statvfs before, after;
    ASSERT_EQ(0, statvfs(".", &before));
    uint64_t bytes = 0;
    ASSERT_EQ(0, disk_free_bytes(0, &bytes));
    ASSERT_EQ(0, statvfs(".", &after));
    const uint64_t avail_low = std::min(before.f_bavail * before.f_frsize, after.f_bavail * after.f_frsize);
    const uint64_t avail_high = std::max(before.f_bavail * before.f_frsize, after.f_bavail * after.f_frsize);
    const uint64_t reserve = before.f_bfree * before.f_frsize - before.f_bavail * before.f_frsize;
    if (reserve < (64u << 20)) GTEST_SKIP() << "no reserve of blocks here to tell the counts apart";
    EXPECT_EQ(0u, bytes % 512) << bytes;
    const uint64_t margin = reserve / 4;  // far less than the reserve that tells the counts apart
    const uint64_t floor = avail_low / 512 * 512;
    EXPECT_LE(floor > margin ? floor - margin : 0, bytes);
    EXPECT_GE(avail_high + margin, bytes) << "free blocks counted where the available ones are meant";
}

}  // namespace
