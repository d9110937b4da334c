// Free space of the current drive as allocation figures: units of
// sectors_per_unit sectors of 512 bytes.  The unit grows (1, 2, 4 ... 128
// sectors) until the free count fits 16 bits, so small free space stays
// exact to 512 bytes and a large disk saturates near 4 GiB instead of
// wrapping to a random small figure.  The same free space in whole sectors
// is also given as a 64-bit count, for comparisons that must stay right
// beyond 4 GiB.
#include "system.h"

namespace {

constexpr uint64_t kSectorBytes = 512;
constexpr uint64_t kMaxUnits = 65535;
constexpr uint16_t kMaxSectorsPerUnit = 128;

uint16_t units_of(uint64_t bytes, uint16_t sectors_per_unit) {
    uint64_t units = bytes / (kSectorBytes * sectors_per_unit);
    return static_cast<uint16_t>(units < kMaxUnits ? units : kMaxUnits);
}

int query_drive(uint16_t drive, uint64_t* free_space, uint64_t* total_space) {
    if ((drive & 0x1F) != 0) return -1;  // only the current directory's drive exists here
    return query_free_space(free_space, total_space);
}

}  // namespace

int16_t disk_free(uint16_t drive, DiskSpace* space) {
    uint64_t free_space, total_space;
    if (query_drive(drive, &free_space, &total_space) != 0) return -1;
    uint16_t spu = 1;
    while (spu < kMaxSectorsPerUnit && free_space / (kSectorBytes * spu) > kMaxUnits) spu = static_cast<uint16_t>(spu * 2);
    space->total_units = units_of(total_space, spu);
    space->free_units = units_of(free_space, spu);
    space->sectors_per_unit = spu;
    space->bytes_per_sector = static_cast<uint16_t>(kSectorBytes);
    return 0;
}

int16_t disk_free_bytes(uint16_t drive, uint64_t* bytes) {
    uint64_t free_space, total_space;
    if (query_drive(drive, &free_space, &total_space) != 0) return -1;
    *bytes = free_space / kSectorBytes * kSectorBytes;
    return 0;
}

uint32_t free_bytes(const DiskSpace* space) {
    uint32_t sectors = static_cast<uint32_t>(space->free_units) * space->sectors_per_unit;
    return sectors * space->bytes_per_sector;
}
