// The file lists of -a (the files matching a pattern) and -@ (the names in
// a response file, one per line).  Both fill the file list from index 0 and
// then check that the current drive has more than twice their total size
// free.
#include <cstdio>
#include <cstring>

#include "run.h"
#include "system.h"

namespace {

constexpr char kNoFiles[] = "No Files Found\n";
constexpr char kOnlyFirst[] = "Printing ONLY 1st %d Files\n";
constexpr char kWildcardNoSpace[] =
    "Insufficient Disk Space!\nMinimum of %lu bytes needed.                   \nYou Have %lu bytes free\n";
constexpr char kCantOpenResponse[] = "Can't Open Response File %s\n";
constexpr char kResponseNoSpace[] =
    "Insufficient Disk Space!\nMinimum of %lu bytes needed.                      \nYou Have %lu bytes free\n";

// The names stored here outlive their place in the file list (a later -a
// or -@ overwrites it), so each is also chained to the one stored before
// it, for the reset to release them all.
struct StoredName {
    StoredName* previous;
    // the name's text follows
};
StoredName* last_stored;

// An owned copy of the first length bytes of prefix followed by text.
char* stored_name(const char* prefix, size_t prefix_length, const char* text, size_t length) {
    auto* block = static_cast<StoredName*>(allocate_memory(sizeof(StoredName) + prefix_length + length + 1));
    if (block == nullptr) fail_out_of_memory();
    block->previous = last_stored;
    last_stored = block;
    char* name = reinterpret_cast<char*>(block + 1);
    std::memcpy(name, prefix, prefix_length);
    std::memcpy(name + prefix_length, text, length);
    name[prefix_length + length] = '\0';
    return name;
}

void check_free_space(uint32_t total, const char* message) {
    disk_free(0, &disk_space);
    uint32_t available = free_bytes(&disk_space);
    uint32_t needed = total * 2;
    if (available > needed) return;
    std::fprintf(stderr, message, static_cast<unsigned long>(needed), static_cast<unsigned long>(available));
    end_process(1);
}

}  // namespace

void reset_input_lists() {
    while (last_stored != nullptr) {
        StoredName* previous = last_stored->previous;
        release_memory(last_stored);
        last_stored = previous;
    }
}

FileIndex expand_wildcard(const char* switch_text) {
    const char* pattern = switch_text + 2;
    if (find_first(pattern, 0, &file_info) != 0) {
        std::fputs(kNoFiles, stderr);
        end_process(1);
    }
    // The matches are bare entry names; they keep the pattern's directory
    // so that they can be opened from here.
    const char* slash = std::strrchr(pattern, '/');
    size_t directory_length = slash != nullptr ? static_cast<size_t>(slash - pattern + 1) : 0;
    const FileIndex limit = run_limits.max_files;
    FileIndex count = 0;
    uint32_t total = 0;
    for (int16_t found = 0; found == 0; found = find_next(&file_info)) {
        if (count == limit) break;
        file_list.names[count++] = stored_name(pattern, directory_length, file_info.name, std::strlen(file_info.name));
        total += file_info.size;
    }
    find_close();
    if (count == limit) std::fprintf(stderr, kOnlyFirst, static_cast<int>(limit));
    check_free_space(total, kWildcardNoSpace);
    return count;
}

FileIndex read_response_file(const char* switch_text) {
    const char* list_name = switch_text + 2;
    InStream in;
    if (!open_input_file(&in, list_name)) {
        std::fprintf(stderr, kCantOpenResponse, list_name);
        end_process(1);
    }
    const FileIndex limit = run_limits.max_files;
    // A line is read in pieces of this many characters, at most the room of piece.
    const int piece_chars =
        run_limits.max_response_line_chars < kResponseLineChars ? run_limits.max_response_line_chars : kResponseLineChars;
    char piece[kResponseLineChars + 1];
    FileIndex count = 0;
    uint32_t total = 0;
    while (read_line_piece(&in, piece, piece_chars) > 0) {
        if (count == limit) break;
        // The name is the first token: leading blanks skipped, up to the
        // next blank or the line's end.  A tab belongs to the name.
        char* start = piece;
        while (*start == ' ') ++start;
        char* end = start;
        while (*end != '\0' && *end != ' ' && *end != '\n') ++end;
        if (end == start) continue;  // a line without a name
        file_list.names[count++] = stored_name("", 0, start, static_cast<size_t>(end - start));
        // The size is looked up on the line as it stands up to the end of
        // the name, leading blanks and all; a name that matches nothing
        // counts the size of the last file found.
        *end = '\0';
        find_first(piece, 0, &file_info);
        total += file_info.size;
    }
    close_input(&in);
    check_free_space(total, kResponseNoSpace);
    return count;
}
