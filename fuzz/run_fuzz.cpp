// Fuzz target: a whole run, in-process, through run_main.
//
// The first six bytes choose the switches: -n -x -o -d -c -s, -t, -t- or
// -tx, a page length and a page width (or none), -q and -p with their
// values, -h, whether numbers come attached or in the next argument,
// switch letters in upper case, standard input ("-") for the last file, the
// first file named twice, and a file that doesn't exist; spare bits of the
// page number's byte add --no-limits and a --printer= (among the switches
// or after the files).  The rest is split
// at 0xFF bytes into one to three files (a.c, b.c, c.c) and, with -h, the
// header file after them.  The files are written to a private directory,
// where the run happens; standard input, output and error point at the
// file for "-" and at /dev/null while it runs.
//
// The run must end through end_process with status 0, with -1 only where
// the page width is too narrow to wrap a line, with 1 only for a full
// table of contents (never without the limits); a normal end leaves no spool file behind, no run
// changes a byte of its input files, and none leaves a descriptor open
// once the records are reset.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reports.h"
#include "run.h"
#include "support.h"

namespace {

const char* const kFileNames[3] = {"a.c", "b.c", "c.c"};
const int32_t kNumbers[8] = {0, 1, 2, 5, 100, 32767, 65535, 40000};

int saved_stdin = -1;

// The text of a switch number: the 16-bit value as read_number wraps it.
std::string number_text(int32_t value) {
    return std::to_string(value < 0 ? value + 65536 : value);
}

std::string read_back(const char* name) {
    std::string bytes;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    char block[4096];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(got));
    close(fd);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (saved_stdin < 0) {
        hold_standard_descriptors();
        saved_stdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    FUZZ_CHECK(saved_stdin >= 0);
    fuzz_reset();
    // The reset closed whatever the last run left open: the lowest free
    // descriptor is the same before every run from the second on (the
    // first opens what the target keeps).
    static int runs = 0;
    static int free_fd = -1;
    int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(probe);
    if (++runs == 2) free_fd = probe;
    if (runs > 2) FUZZ_CHECK(probe == free_fd);
    ByteReader bytes{data, size};
    const uint8_t flags = bytes.next();
    const uint8_t length = bytes.next();
    const uint8_t width = bytes.next();
    const uint8_t more = bytes.next();
    const uint8_t page_code = bytes.next();
    const uint8_t section_code = bytes.next();
    const bool next_argument = (more >> 3) & 1;
    const bool upper = (more >> 4) & 1;

    std::vector<std::string> args{"kep"};
    auto add_switch = [&](char letter, const char* rest = "") {
        char s[3] = {'-', upper && letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter, '\0'};
        args.push_back(std::string(s) + rest);
    };
    auto add_number = [&](char letter, int32_t value) {
        if (next_argument) {
            add_switch(letter);
            args.push_back(number_text(value));
        } else {
            add_switch(letter, number_text(value).c_str());
        }
    };
    const char plain[] = "nxodcs";
    for (int bit = 0; bit < 6; ++bit) {
        if ((flags >> bit) & 1) add_switch(plain[bit]);
    }
    static const char* const toc_switches[4] = {nullptr, "", "-", "x"};
    if (toc_switches[flags >> 6] != nullptr) add_switch('t', toc_switches[flags >> 6]);
    if (length >= 8) add_number('l', pick_length(length));
    if (width >= 8) add_number('w', pick_width(width));
    if (more & 1) add_number('q', kNumbers[section_code & 7]);
    if ((more >> 1) & 1) add_number('p', kNumbers[page_code & 7]);

    const bool header = (more >> 2) & 1;
    std::vector<std::string> parts = split_parts(bytes.data, bytes.size, 0xFF, header ? 4 : 3);
    std::string header_text;
    if (header && parts.size() > 1) {
        header_text = parts.back();
        parts.pop_back();
    }
    if (header) add_switch('h', "header.txt");
    const bool from_stdin = (more >> 5) & 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        args.push_back(from_stdin && last ? "-" : kFileNames[i]);
    }
    if ((more >> 6) & 1) args.push_back(kFileNames[0]);
    if ((more >> 7) & 1) args.push_back("missing.c");
    static const char* const printers[4] = {nullptr, "--printer=pcl", "--printer=epson", "--printer=text"};
    const size_t long_at = (page_code >> 6) & 1 ? args.size() : 1;
    if (printers[(page_code >> 4) & 3] != nullptr) args.insert(args.begin() + long_at, printers[(page_code >> 4) & 3]);
    if ((page_code >> 3) & 1) args.insert(args.begin() + long_at, "--no-limits");

    InPrivateDirectory here;
    for (size_t i = 0; i < parts.size(); ++i) write_file(kFileNames[i], parts[i]);
    if (header) write_file("header.txt", header_text);
    int input = open(kFileNames[parts.size() - 1], O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(input >= 0);

    std::vector<std::vector<char>> texts;
    for (const std::string& a : args) texts.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    std::vector<char*> argv;
    for (std::vector<char>& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    // Standard input for "-" is the last file; output and error go nowhere.
    dup2(input, STDIN_FILENO);
    close(input);
    int status = 0;
    bool ended = false;
    {
        QuietOutput quiet;
        try {
            run_main(static_cast<int>(args.size()), argv.data());
        } catch (const ProcessEnded& end) {
            status = end.status;
            ended = true;
        }
    }
    dup2(saved_stdin, STDIN_FILENO);

    FUZZ_CHECK(ended);
    const int w = run_settings.page_width;
    FUZZ_CHECK(status == 0 || status == 1 || status == -1);
    if (status == -1) FUZZ_CHECK(w < 8 || (run_settings.number_lines && w < 10));
    if (status == 1) FUZZ_CHECK(toc_table.count == run_limits.max_toc_rows);
    struct stat st;
    if (status == 0) FUZZ_CHECK(stat("KEP$.TMP", &st) != 0);
    for (size_t i = 0; i < parts.size(); ++i) FUZZ_CHECK(read_back(kFileNames[i]) == parts[i]);
    if (header) FUZZ_CHECK(read_back("header.txt") == header_text);
    return 0;
}
