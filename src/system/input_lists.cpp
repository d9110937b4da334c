// The file lists of -a (the files matching a pattern) and -@ (the names in
// a response file, one per line).  Both store their names from index 0 of
// the storage they are given and then check that the current drive has
// more than twice their total size free.  They end nothing themselves: a
// failure is reported here and returned, for run control to end the run.
#include <cstdio>
#include <cstring>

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

// An owned copy of the first length bytes of prefix followed by text, or
// nullptr when memory can't be had.
char* stored_name(const char* prefix, size_t prefix_length, const char* text, size_t length) {
    auto* block = static_cast<StoredName*>(allocate_memory(sizeof(StoredName) + prefix_length + length + 1));
    if (block == nullptr) return nullptr;
    block->previous = last_stored;
    last_stored = block;
    char* name = reinterpret_cast<char*>(block + 1);
    std::memcpy(name, prefix, prefix_length);
    std::memcpy(name + prefix_length, text, length);
    name[prefix_length + length] = '\0';
    return name;
}

// count when the drive has room, else kListFailed after the message.
FileIndex check_free_space(uint32_t total, const char* message, FileIndex count) {
    disk_free(0, &disk_space);
    uint32_t available = free_bytes(&disk_space);
    uint32_t needed = total * 2;
    if (available > needed) return count;
    std::fprintf(stderr, message, static_cast<unsigned long>(needed), static_cast<unsigned long>(available));
    return kListFailed;
}

}  // namespace

void reset_input_lists() {
    while (last_stored != nullptr) {
        StoredName* previous = last_stored->previous;
        release_memory(last_stored);
        last_stored = previous;
    }
}

FileIndex expand_wildcard(const char* switch_text, const char** names, FileIndex max_names) {
    const char* pattern = switch_text + 2;
    int16_t found = find_first(pattern, 0, &file_info);
    if (found == kSearchNoMemory) return kListNoMemory;
    if (found != 0) {
        std::fputs(kNoFiles, stderr);
        return kListFailed;
    }
    // The matches are bare entry names; they keep the pattern's directory
    // so that they can be opened from here.
    const char* slash = std::strrchr(pattern, '/');
    size_t directory_length = slash != nullptr ? static_cast<size_t>(slash - pattern + 1) : 0;
    FileIndex count = 0;
    uint32_t total = 0;
    for (; found == 0; found = find_next(&file_info)) {
        if (count == max_names) break;
        const char* name = stored_name(pattern, directory_length, file_info.name, std::strlen(file_info.name));
        if (name == nullptr) {
            find_close();
            return kListNoMemory;
        }
        names[count++] = name;
        total += file_info.size;
    }
    find_close();
    if (count == max_names) std::fprintf(stderr, kOnlyFirst, static_cast<int>(max_names));
    return check_free_space(total, kWildcardNoSpace, count);
}

FileIndex read_response_file(const char* switch_text, const char** names, FileIndex max_names, int line_chars) {
    const char* list_name = switch_text + 2;
    InStream in;
    if (!open_input_file(&in, list_name)) {
        std::fprintf(stderr, kCantOpenResponse, list_name);
        return kListFailed;
    }
    char piece[kResponseLineChars + 1];
    if (line_chars > kResponseLineChars) line_chars = kResponseLineChars;
    FileIndex count = 0;
    uint32_t total = 0;
    while (read_line_piece(&in, piece, line_chars) > 0) {
        if (count == max_names) break;
        // The name is the first token: leading blanks skipped, up to the
        // next blank or the line's end.  A tab belongs to the name.
        char* start = piece;
        while (*start == ' ') ++start;
        char* end = start;
        while (*end != '\0' && *end != ' ' && *end != '\n') ++end;
        if (end == start) continue;  // a line without a name
        const char* name = stored_name("", 0, start, static_cast<size_t>(end - start));
        // The size is looked up on the line as it stands up to the end of
        // the name, leading blanks and all; a name that matches nothing
        // counts the size of the last file found.
        *end = '\0';
        if (name == nullptr || find_first(piece, 0, &file_info) == kSearchNoMemory) {
            close_input(&in);
            return kListNoMemory;
        }
        names[count++] = name;
        total += file_info.size;
    }
    close_input(&in);
    return check_free_space(total, kResponseNoSpace, count);
}
