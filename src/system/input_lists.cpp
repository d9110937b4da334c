// The file lists of -a (the files matching a pattern) and -@ (the names in
// a response file, one per line).  Both store their names from index 0 of
// the table they are given, which grows when they pass its room, and then
// check that the current drive has more than twice their total size free.
// They end nothing themselves: a failure is reported here and returned,
// for run control to end the run.
#include <cstring>

#include "system.h"

namespace {

constexpr char kNoFiles[] = "No Files Found\n";
constexpr char kOnlyFirst[] = "Printing ONLY 1st %d Files\n";
constexpr char kWildcardNoSpace[] =
    "Insufficient Disk Space!\nMinimum of %lu bytes needed.                   \nYou Have %lu bytes free\n";
constexpr char kCantOpenResponse[] = "Can't Open Response File %s\n";
constexpr char kCantReadResponse[] = "Can't Read Response File %s\n";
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

// The name on a response-file line is its first token: leading blanks
// skipped, up to the next blank, line feed or NUL, or the line's end.  A
// tab belongs to the name.  Positions in text from where to look.
size_t name_start(const char* text, size_t from) {
    while (text[from] == ' ') ++from;
    return from;
}

size_t name_end(const char* text, size_t from) {
    while (text[from] != '\0' && text[from] != ' ' && text[from] != '\n') ++from;
    return from;
}

// A piece that fills a whole read without a line feed: its line goes on.
bool goes_on(const char* piece, int got) {
    return got == kResponseLineChars && piece[got - 1] != '\n';
}

// Reads and drops what is left of a line that goes on.
void skip_rest_of_line(InStream* in) {
    char piece[kResponseLineChars + 1];
    while (goes_on(piece, read_line_piece(in, piece, kResponseLineChars))) {
    }
}

// For whole lines: a line that goes on past its first piece (length
// characters in piece) while its name, or the blanks before it, run to the
// piece's end.  The line is read on as far as the name reaches, into a
// block from allocate_memory, and the rest of it is dropped.  Returns the
// block, holding the line up to the name's end, with *start and *end
// moved on; nullptr when memory can't be had.
char* join_name(InStream* in, const char* piece, size_t length, size_t* start, size_t* end) {
    size_t room = 4 * (kResponseLineChars + 1);
    auto* text = static_cast<char*>(allocate_memory(room));
    if (text == nullptr) return nullptr;
    std::memcpy(text, piece, length + 1);
    bool more = true;
    while (more && *end == length) {
        if (length + kResponseLineChars + 1 > room) {
            auto* larger = static_cast<char*>(allocate_memory(2 * room));
            if (larger == nullptr) {
                release_memory(text);
                return nullptr;
            }
            std::memcpy(larger, text, length + 1);
            release_memory(text);
            text = larger;
            room *= 2;
        }
        int got = read_line_piece(in, text + length, kResponseLineChars);
        more = goes_on(text + length, got);
        size_t from = length;
        length += static_cast<size_t>(got);
        if (*start == from) *start = name_start(text, from);  // nothing but blanks so far
        *end = name_end(text, *end > *start ? *end : *start);
    }
    if (more) skip_rest_of_line(in);
    return text;
}

// count when the drive has room, else kListFailed after the message.
// Both to 64 bits, as in the spool file's check: files of 2 GiB and more
// together must neither wrap to a small need nor meet a free space
// that stops at 4 GiB.
FileIndex check_free_space(uint64_t total, const char* message, FileIndex count) {
    disk_free(0, &disk_space);
    uint64_t available = free_bytes(&disk_space);  // what a failed query leaves
    disk_free_bytes(0, &available);
    uint64_t needed = total * 2;
    if (available > needed) return count;
    put_message(message, static_cast<unsigned long>(needed), static_cast<unsigned long>(available));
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

FileIndex expand_wildcard(const char* switch_text, NameTable* table, FileIndex max_names) {
    const char* pattern = switch_text + 2;
    int16_t found = find_first(pattern, 0, &file_info);
    if (found == kSearchNoMemory) return kListNoMemory;
    if (found != 0) {
        put_message("%s", kNoFiles);
        return kListFailed;
    }
    // The matches are bare entry names; they keep the pattern's directory
    // so that they can be opened from here.
    const char* slash = std::strrchr(pattern, '/');
    size_t directory_length = slash != nullptr ? static_cast<size_t>(slash - pattern + 1) : 0;
    FileIndex count = 0;
    uint64_t total = 0;
    for (; found == 0; found = find_next(&file_info)) {
        if (count == max_names) break;
        const char* name = stored_name(pattern, directory_length, file_info.name, std::strlen(file_info.name));
        if (name == nullptr || (count == table->capacity && !grow_name_table(table))) {
            find_close();
            return kListNoMemory;
        }
        table->names[count++] = name;
        total += file_info.size;
    }
    find_close();
    if (count == max_names) put_message(kOnlyFirst, static_cast<int>(max_names));
    return check_free_space(total, kWildcardNoSpace, count);
}

FileIndex read_response_file(const char* switch_text, NameTable* table, FileIndex max_names, int line_chars) {
    const char* list_name = switch_text + 2;
    InStream in;
    if (!open_input_file(&in, list_name)) {
        put_message(kCantOpenResponse, list_name);
        return kListFailed;
    }
    char piece[kResponseLineChars + 1];
    const bool whole_lines = line_chars > kResponseLineChars;
    if (whole_lines) line_chars = kResponseLineChars;
    FileIndex count = 0;
    uint64_t total = 0;
    int got;
    while ((got = read_line_piece(&in, piece, line_chars)) > 0) {
        if (count == max_names) break;
        char* line = piece;
        size_t start = name_start(piece, 0);
        size_t end = name_end(piece, start);
        char* joined = nullptr;
        if (whole_lines && goes_on(piece, got)) {
            if (end == static_cast<size_t>(got)) {
                joined = join_name(&in, piece, static_cast<size_t>(got), &start, &end);
                if (joined == nullptr) {
                    close_input(&in);
                    return kListNoMemory;
                }
                line = joined;
            } else {
                skip_rest_of_line(&in);
            }
        }
        if (end == start) {  // a line without a name
            release_memory(joined);
            continue;
        }
        const char* name = stored_name("", 0, line + start, end - start);
        // The size is looked up on the line as it stands up to the end of
        // the name, leading blanks and all; a name that matches nothing
        // counts the size of the last file found.
        line[end] = '\0';
        bool stored = name != nullptr && find_first(line, 0, &file_info) != kSearchNoMemory &&
                      (count < table->capacity || grow_name_table(table));
        release_memory(joined);
        if (!stored) {
            close_input(&in);
            return kListNoMemory;
        }
        table->names[count++] = name;
        total += file_info.size;
    }
    // A list cut short by a failed read would leave files out unseen.
    const bool read_failed = in.read_failed;
    close_input(&in);
    if (read_failed) {
        put_message(kCantReadResponse, list_name);
        return kListFailed;
    }
    return check_free_space(total, kResponseNoSpace, count);
}
