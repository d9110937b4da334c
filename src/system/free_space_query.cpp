// The one place that asks the filesystem of the current directory for its
// free space (what an unprivileged user may still write) and its size.
#include <sys/statvfs.h>

#include "system.h"

int query_free_space(uint64_t* free_bytes_out, uint64_t* total_bytes_out) {
    struct statvfs fs;
    if (statvfs(".", &fs) != 0) return -1;
    *free_bytes_out = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    *total_bytes_out = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
    return 0;
}
