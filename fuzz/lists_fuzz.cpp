// Fuzz target: the file lists of -@ (read_response_file) and -a
// (expand_wildcard).
//
// The first byte chooses the builder and, for -a, the directory the
// pattern looks in: the current one, sub/, many/ (401 files) or one that
// doesn't exist; for -@, whether lines are read whole and the names
// unlimited, as with --no-limits, or lines in pieces.  For -@ the rest of
// the input is the response file; for -a it is the name part of the
// pattern (up to a NUL byte, after its last "/").  Both run in a small
// fixed directory, made once, whose names hold blanks, tabs, brackets, a
// backslash, "?" and "*", a leading dot and upper case, beside a link to a
// file, a dangling link, a FIFO and a directory that look like C files.
//
// The names a response file gives must be the first tokens of its line
// pieces (or whole lines), read as text; the names a pattern gives must
// be, in byte order, every regular file of the directory that the pattern
// matches (with "*" and "?" alone special, and a leading dot matched only
// by a leading dot), at most 400 of them, each behind the pattern's
// directory.  A builder may fail only where it must: no match, or too
// little disk space.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"
#include "support.h"

namespace {

const char* const kDirectories[4] = {"", "sub/", "many/", "nosuch/"};

void make_fixed_directory() {
    static bool made = false;
    if (made) return;
    made = true;
    InPrivateDirectory here;
    FUZZ_CHECK(mkdir("d", 0755) == 0);
    const char* const files[] = {
        "d/a.c", "d/b.c", "d/main.c", "d/util.h", "d/Makefile", "d/.hidden.c", "d/x?y.c", "d/star*.c",
        "d/sp ace.c", "d/tab\t.c", "d/UPPER.C", "d/br[a].c", "d/back\\slash.c", "d/a.c.bak", "d/-dash.c",
        "d/sub/inner.c", "d/sub/.dot.c",
    };
    FUZZ_CHECK(mkdir("d/sub", 0755) == 0 && mkdir("d/sub/deep.c", 0755) == 0 && mkdir("d/dir.c", 0755) == 0);
    FUZZ_CHECK(mkdir("d/many", 0755) == 0);
    for (const char* name : files) write_file(name, std::string(std::strlen(name), 'x'));
    write_file("d/" + std::string(200, 'n') + ".c", "long");
    for (int i = 0; i <= 400; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d/many/f%03d.c", i);
        write_file(name, "y");
    }
    FUZZ_CHECK(symlink("a.c", "d/link.c") == 0 && symlink("nowhere.c", "d/dead.c") == 0);
    FUZZ_CHECK(mkfifo("d/pipe.c", 0644) == 0);
}

// "*" any run of characters, "?" any one, everything else itself.
bool matches(const std::string& pattern, const std::string& name) {
    // can[j]: pattern[0, i) matches name[0, j).
    std::vector<char> can(name.size() + 1, 0);
    can[0] = 1;
    for (char p : pattern) {
        std::vector<char> next(name.size() + 1, 0);
        for (size_t j = 0; j <= name.size(); ++j) {
            if (p == '*') next[j] = can[j] || (j > 0 && next[j - 1]);
            else if (j > 0) next[j] = can[j - 1] && (p == '?' || p == name[j - 1]);
        }
        can.swap(next);
    }
    return can[name.size()] != 0;
}

bool is_regular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> expected_matches(const std::string& directory, const std::string& name_part) {
    std::vector<std::string> found;
    if (name_part.find_first_of("*?") == std::string::npos) {
        if (name_part.size() <= 255 && is_regular(directory + name_part)) found.push_back(directory + name_part);
        return found;
    }
    DIR* d = opendir(directory.empty() ? "." : directory.c_str());
    if (d == nullptr) return found;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name[0] == '.' && name_part[0] != '.') continue;
        if (matches(name_part, name) && is_regular(directory + name)) found.push_back(directory + name);
    }
    const size_t limit = static_cast<size_t>(run_limits.max_files);
    if (found.size() > limit) found.resize(limit);
    return found;
}

std::vector<std::string> expected_names(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    const size_t piece_chars = static_cast<size_t>(run_limits.max_response_line_chars);
    for (const std::string& piece : reference_pieces(data, size, piece_chars)) {
        if (names.size() == static_cast<size_t>(run_limits.max_files)) break;
        size_t start = piece.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        size_t end = piece.find_first_of(std::string(" \n\0", 3), start);
        if (end == std::string::npos) end = piece.size();
        if (end > start) names.push_back(piece.substr(start, end - start));
    }
    return names;
}

// The names the builder stored, in list order (the reset releases them).
std::vector<std::string> stored_names(const NameTable& table) {
    std::vector<std::string> names;
    for (int i = 0; i < table.capacity && table.names[i] != nullptr; ++i) names.push_back(table.names[i]);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    make_fixed_directory();
    fuzz_reset();
    ByteReader bytes{data, size};
    const uint8_t mode = bytes.next();
    InPrivateDirectory here("d");
    int count = -1;

    if ((mode & 1) == 0) {
        write_file("../list", std::string(reinterpret_cast<const char*>(bytes.data), bytes.size));
        if ((mode & 2) != 0) run_limits = RunLimits{kNoLimit, kNoLimit, kNoLimit, kNoLimit, false};  // whole lines
        NameTable table{file_list.names, file_list.capacity, kMaxFiles};
        {
            QuietOutput quiet;
            count = read_response_file("-@../list", &table, run_limits.max_files, run_limits.max_response_line_chars);
        }
        file_list.names = table.names;  // for the reset to release
        file_list.capacity = table.capacity;
        std::vector<std::string> stored = stored_names(table);
        FUZZ_CHECK(count >= 0 || count == kListFailed);  // failed: the sizes found exceed the free space
        if (count >= 0) FUZZ_CHECK(count == static_cast<int>(stored.size()));
        FUZZ_CHECK(stored == expected_names(bytes.data, bytes.size));
        return 0;
    }

    const std::string directory = kDirectories[(mode >> 1) & 3];
    std::string text(reinterpret_cast<const char*>(bytes.data), strnlen(reinterpret_cast<const char*>(bytes.data), bytes.size));
    std::string name_part = text.substr(text.find_last_of('/') == std::string::npos ? 0 : text.find_last_of('/') + 1);
    std::string switch_text = "-a" + directory + name_part;
    NameTable table{file_list.names, file_list.capacity, kMaxFiles};
    {
        QuietOutput quiet;
        count = expand_wildcard(switch_text.c_str(), &table, run_limits.max_files);
    }
    std::vector<std::string> stored = stored_names(table);
    std::vector<std::string> expected = expected_matches(directory, name_part);
    FUZZ_CHECK(count >= 0 || count == kListFailed);
    if (count >= 0) FUZZ_CHECK(count == static_cast<int>(stored.size()) && count > 0);
    if (expected.empty()) FUZZ_CHECK(count == kListFailed);
    FUZZ_CHECK(stored == expected);
    return 0;
}
