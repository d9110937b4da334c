// Directory search by pattern, one entry per call.
//
// The pattern is split at its last "/" into a directory (none: the current
// one) and a name part.  A name part without "*" or "?" is looked up as it
// stands and is found when it is a regular file (after following links),
// whatever its first character.  Otherwise "*" matches any run of
// characters, "?" any one, case-sensitively; found are the regular files
// whose whole name matches and that don't begin with "." unless the name
// part does, in ascending byte order of name.  Directories and other
// non-files are never found, as with the attribute 0 of ordinary files.
// Only a search with wildcards asks for memory; when it can't be had the
// search finds nothing and says so with kSearchNoMemory.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>

#include "system.h"

namespace {

struct Match {
    char* name;
    uint64_t size;
    uint16_t write_date;
    uint16_t write_time;
};

// The current search: its matches and the next one to hand out.
Match* matches;
int match_count;
int match_capacity;
int next_match;

// Packs a modification time in local time; times outside 1980 to 2107
// are held at the nearest end of that range (also those too far off for
// the calendar at all).
void pack_time(time_t when, uint16_t* date, uint16_t* time_of_day) {
    struct tm t;
    bool known = localtime_r(&when, &t) != nullptr;
    if (known ? t.tm_year < 80 : when < 0) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time_of_day = 0;
        return;
    }
    if (!known || t.tm_year > 207) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time_of_day = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *time_of_day = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// The size and packed time of a file.
void file_figures(uint64_t bytes, time_t modified, uint64_t* size, uint16_t* date, uint16_t* time_of_day) {
    *size = bytes;
    pack_time(modified, date, time_of_day);
}

// true when path is a regular file (following links); fills its figures.
bool regular_file(const char* path, uint64_t* size, uint16_t* date, uint16_t* time_of_day) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    file_figures(static_cast<uint64_t>(st.st_size), st.st_mtime, size, date, time_of_day);
    return true;
}

bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;  // last "*" seen, to retry from
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '?' || (*pattern != '*' && *pattern != '\0' && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

void fill_info(const Match& m, FileInfo* info) {
    info->attrib = 0;
    info->write_time = m.write_time;
    info->write_date = m.write_date;
    info->size = m.size;
    std::strncpy(info->name, m.name, kMaxEntryName);
    info->name[kMaxEntryName] = '\0';
}

// false when the memory for it can't be had.
bool add_match(const char* name, uint64_t size, uint16_t date, uint16_t time_of_day) {
    if (match_count == match_capacity) {
        int capacity = match_capacity == 0 ? 64 : 2 * match_capacity;
        auto* grown = static_cast<Match*>(allocate_memory(sizeof(Match) * static_cast<size_t>(capacity)));
        if (grown == nullptr) return false;
        if (match_count > 0) std::memcpy(grown, matches, sizeof(Match) * static_cast<size_t>(match_count));
        release_memory(matches);
        matches = grown;
        match_capacity = capacity;
    }
    size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(allocate_memory(n));
    if (copy == nullptr) return false;
    std::memcpy(copy, name, n);
    matches[match_count++] = Match{copy, size, date, time_of_day};
    return true;
}

void release_matches() {
    for (int i = 0; i < match_count; ++i) release_memory(matches[i].name);
    match_count = 0;
    next_match = 0;
}

int compare_matches(const void* a, const void* b) {
    return std::strcmp(static_cast<const Match*>(a)->name, static_cast<const Match*>(b)->name);
}

// Gathers the regular files of directory dir (with its "/", or empty for
// the current one) whose names match name_part; false when memory can't be
// had (the matches gathered are released then).
bool collect_matches(const char* dir, size_t dir_length, const char* name_part) {
    char* directory = static_cast<char*>(allocate_memory(dir_length + 2));
    if (directory == nullptr) return false;
    std::memcpy(directory, dir, dir_length);
    std::strcpy(directory + dir_length, dir_length == 0 ? "." : "");
    DIR* d = opendir(directory);
    release_memory(directory);
    if (d == nullptr) return true;

    bool dot_names = name_part[0] == '.';
    size_t path_room = 0;
    char* path = nullptr;
    bool had_memory = true;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' && !dot_names) continue;
        if (!wildcard_match(name_part, e->d_name)) continue;
        size_t need = dir_length + std::strlen(e->d_name) + 1;
        if (need > path_room) {
            release_memory(path);
            path = static_cast<char*>(allocate_memory(need));
            path_room = need;
            if (path == nullptr) {
                had_memory = false;
                break;
            }
        }
        std::memcpy(path, dir, dir_length);
        std::strcpy(path + dir_length, e->d_name);
        uint64_t size;
        uint16_t date, time_of_day;
        if (regular_file(path, &size, &date, &time_of_day) && !add_match(e->d_name, size, date, time_of_day)) {
            had_memory = false;
            break;
        }
    }
    release_memory(path);
    closedir(d);
    if (!had_memory) {
        release_matches();
        return false;
    }
    if (match_count > 1) std::qsort(matches, static_cast<size_t>(match_count), sizeof(Match), compare_matches);
    return true;
}

const char* name_part_of(const char* pattern) {
    const char* slash = std::strrchr(pattern, '/');
    return slash != nullptr ? slash + 1 : pattern;
}

bool needs_search(const char* name_part) {
    return std::strpbrk(name_part, "*?") != nullptr;
}

// The result of a search for a name part without "*" or "?", whose file
// is regular or not as found.
int16_t found_as_named(const char* name_part, bool regular, uint64_t size, uint16_t date, uint16_t time_of_day,
                       FileInfo* info) {
    if (std::strlen(name_part) > static_cast<size_t>(kMaxEntryName) || !regular) return -1;
    Match m{const_cast<char*>(name_part), size, date, time_of_day};
    fill_info(m, info);
    return 0;
}

}  // namespace

int16_t find_first(const char* pattern, uint16_t attribute, FileInfo* info) {
    (void)attribute;  // only ordinary files are ever asked for
    release_matches();
    const char* name_part = name_part_of(pattern);
    if (!needs_search(name_part)) {
        uint64_t size = 0;
        uint16_t date = 0, time_of_day = 0;
        bool regular = std::strlen(name_part) <= static_cast<size_t>(kMaxEntryName) &&
                       regular_file(pattern, &size, &date, &time_of_day);
        return found_as_named(name_part, regular, size, date, time_of_day, info);
    }
    if (!collect_matches(pattern, static_cast<size_t>(name_part - pattern), name_part)) return kSearchNoMemory;
    return find_next(info);
}

int16_t find_opened(const char* name, const InStream* in, FileInfo* info) {
    if (in == nullptr) return find_first(name, 0, info);
    release_matches();
    // Standard input names no file, even where a file bears its title.
    if (!in->named) return -1;
    // The file opened is the one of that name, also where its name holds
    // a "*" or "?" of its own: no other file that the name would match as
    // a pattern answers for it.
    const char* name_part = name_part_of(name);
    uint64_t size;
    uint16_t date, time_of_day;
    file_figures(in->size, static_cast<time_t>(in->modified), &size, &date, &time_of_day);
    return found_as_named(name_part, in->regular, size, date, time_of_day, info);
}

int16_t find_next(FileInfo* info) {
    if (next_match >= match_count) return -1;
    fill_info(matches[next_match++], info);
    return 0;
}

void find_close() {
    release_matches();
}

void reset_directory_search() {
    release_matches();
    release_memory(matches);
    matches = nullptr;
    match_capacity = 0;
}
