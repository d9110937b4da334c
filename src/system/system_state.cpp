// The run-wide result records of the directory search and the free-space
// query, and the reset of this subsystem.
#include <cstring>

#include "system.h"

FileInfo file_info;
DiskSpace disk_space;

void reset_system_state() {
    std::memset(&file_info, 0, sizeof file_info);
    std::memset(&disk_space, 0, sizeof disk_space);
    reset_input_streams();
    reset_output_streams();
    reset_directory_search();
    reset_input_lists();
}
