// The bad-input catalogue: one row per hostile input, each a whole run of
// kep in a fresh working directory, with the outcome it must have.
//
// Every row is held to the same rules: the program ends by itself (no
// signal, no time-out, no sanitizer report), with the row's status and,
// where it is short and fixed, exactly the row's standard error; nothing
// that was in the working directory (or outside it, such as the target of
// a planted link) is changed, and nothing but the row's leftovers (the
// spool file after the failures that leave it) is added.  Where a row has
// a twin -- the same run on an input that must read the same, such as a
// binary file against the text lines that text-mode reading makes of it --
// both runs must give the same standard output, standard error and status.
//
// A row marked with a known fault documents a fault that is not mended
// yet: while the fault shows, the row reports itself skipped with what it
// saw; once the row passes, it fails until the mark is taken off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output_bytes.h"
#include "run_support.h"

namespace {

using kep_test::Input;
using kep_test::Output;
using kep_test::RunResult;
using kep_test::RunRequest;
using kep_test::TempDir;

// The time every fixture file is given: shown as 08-15-91 02:30 pm with TZ=UTC.
const std::time_t kStamp = kep_test::utc_time(1991, 8, 15, 14, 30, 10);

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

std::string repeat(const std::string& text, int times) {
    std::string all;
    all.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// Bytes of a literal, NULs included.
template <size_t N>
std::string bytes_of(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// A line of a map: the entry's name, then its items, each in 19 columns and a blank.
std::string map_line(const std::vector<std::string>& names) {
    std::string line = "          ";
    for (const std::string& name : names) line += format("%-19.19s ", name.c_str());
    return "\r\n" + line + "\r\n";
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// ------------------------------------------------- standard error pieces

const std::string kStdinNotice = "Accepting Input from STDIN, ^Z to END\n";
// After the listing pass: the spool file closed, the table sorted, the maps linked.
const std::string kRunEnd = "\n\n\nSorting Table of Contents.....\nLinking Cross References.....";

std::string reading(int i, int n, const std::string& name) {
    return "\nReading File #" + format("%3d", i) + " of " + format("%3d", n) + ": \" " + name + " \"";
}

std::string totals(int rows, int calls) {
    return format(" Table Entries: %4d  Cross Refs: %4d", rows, calls);
}

// One file read alone, to the normal end.
std::string one_file(const std::string& name, int rows, int calls) {
    return kBanner + reading(1, 1, name) + totals(rows, calls) + kRunEnd;
}

// ----------------------------------------------------- text-mode reading

// The line pieces that reading in text mode yields: characters up to and
// including a line feed, at most `most` of them (255 for source lines, 79
// for a response file); a carriage return before a line feed is dropped,
// and a Ctrl-Z byte ends the input.
std::vector<std::string> text_pieces(const std::string& bytes, size_t most = 255) {
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        piece += bytes[i];
        if (bytes[i] == '\n' || piece.size() == most) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// What the program makes of a piece: the text up to its first NUL, without
// trailing white space.
std::string line_of(const std::string& piece) {
    std::string line = piece.substr(0, piece.find('\0'));
    size_t n = line.find_last_not_of(" \t\n\v\f\r");
    return n == std::string::npos ? std::string() : line.substr(0, n + 1);
}

std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> lines;
    for (const std::string& piece : text_pieces(bytes)) lines.push_back(line_of(piece));
    return lines;
}

// Plain text that reads as the same lines: no NUL, no Ctrl-Z, no CR LF.  A
// line of a whole 255 characters stands without a line feed, as a piece
// cut at the limit does.
std::string plain_text_of(const std::string& bytes) {
    std::string text;
    for (const std::string& line : lines_of(bytes)) text += line.size() == 255 ? line : line + "\n";
    return text;
}

// The text a header file gives: its first 500 characters as text mode
// reads them.
std::string header_text_of(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\x1a' && text.size() < 500; ++i)
        if (bytes[i] != '\r' || i + 1 == bytes.size() || bytes[i + 1] != '\n') text += bytes[i];
    return text;
}

// The names a response file gives: the first token of each piece (up to
// a blank, the line feed or a NUL, after leading blanks), pieces without
// one skipped, the first 400.
std::vector<std::string> response_names(const std::string& bytes) {
    std::vector<std::string> names;
    for (const std::string& piece : text_pieces(bytes, 79)) {
        const std::string text = piece.substr(0, piece.find('\0'));
        size_t start = text.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        size_t end = text.find_first_of(" \n", start);
        std::string name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty()) continue;
        if (names.size() == 400) break;
        names.push_back(name);
    }
    return names;
}

// Seeded noise; std::mt19937's sequence is fixed by the standard.
std::string random_bytes(uint32_t seed, size_t length, bool without_ctrl_z) {
    std::mt19937 rng(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng() & 0xFF);
        if (without_ctrl_z && c == '\x1a') c = '\x1b';
    }
    return bytes;
}

// ------------------------------------------------------------- a scene

// Everything one run needs: its working directory with the user's files,
// a directory outside it (for the targets of links), and how it is run.
struct Scene {
    TempDir work;
    TempDir outside;
    std::vector<std::string> args;
    Input in = Input::null();
    Output out = Output::capture();
    Output err = Output::capture();
    double timeout_seconds = 60;
    // When set, the program runs with files limited to this many KiB, so
    // that a run that writes without end is stopped (by SIGXFSZ) early;
    // or, with the signal ignored, so that a write past the limit fails
    // as on a full disk.
    int file_size_limit_kib = 0;
    bool size_signal_ignored = false;
    int descriptor_limit = 0;  // when set, the most descriptors the program may hold
    std::string skip;  // when set, the row is skipped with this reason
    // FIFOs that a writer feeds while the program runs: path, bytes.
    std::vector<std::pair<std::string, std::string>> fifo_feeds;

    std::string at(const std::string& name) const { return work / name; }

    void file(const std::string& name, const std::string& bytes) {
        kep_test::write_file(at(name), bytes);
        kep_test::set_mtime(at(name), kStamp);
    }
    void dir(const std::string& name) {
        ::mkdir(at(name).c_str(), 0755);
        kep_test::set_mtime(at(name), kStamp);
    }
    void link(const std::string& name, const std::string& target) {
        if (::symlink(target.c_str(), at(name).c_str()) != 0) ADD_FAILURE() << "symlink " << name;
    }
    void fifo(const std::string& name) {
        if (::mkfifo(at(name).c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << name;
        kep_test::set_mtime(at(name), kStamp);
    }
    void not_as_root(const char* what) {
        if (::geteuid() == 0) skip = std::string("run as root, where ") + what;
    }
};

// Opens the FIFO for writing once the program opens it for reading, writes
// the bytes and closes it; gives up when told to stop.
void feed_fifo(const std::string& path, const std::string& bytes, const std::atomic<bool>* stop) {
    int fd = -1;
    while (!*stop) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

RunResult run_scene(Scene& scene) {
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    request.args = scene.args;
    request.cwd = scene.work.path();
    request.in = scene.in;
    request.out = scene.out;
    request.err = scene.err;
    request.timeout_seconds = scene.timeout_seconds;
    if (scene.file_size_limit_kib > 0 || scene.descriptor_limit > 0) {
        std::string limits;
        if (scene.file_size_limit_kib > 0) limits += format("ulimit -f %d && ", scene.file_size_limit_kib);
        if (scene.size_signal_ignored) limits += "trap '' XFSZ && ";
        if (scene.descriptor_limit > 0) limits += format("ulimit -n %d && ", scene.descriptor_limit);
        request.program = "/bin/bash";
        request.argv0 = "bash";
        request.args = {"-c", limits + "exec -a kep \"$0\" \"$@\"", KEP_BINARY};
        request.args.insert(request.args.end(), scene.args.begin(), scene.args.end());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (const auto& [path, bytes] : scene.fifo_feeds) writers.emplace_back(feed_fifo, path, bytes, &stop);
    RunResult result = kep_test::run(request);
    stop = true;
    for (std::thread& writer : writers) writer.join();
    return result;
}

// ------------------------------------------------------ what is on disk

// One entry as it stands: its kind and permissions, and the bytes of a
// regular file or the target of a link.
struct Entry {
    mode_t mode = 0;
    std::time_t mtime = 0;
    std::string content;
    bool operator==(const Entry& other) const {
        return mode == other.mode && mtime == other.mtime && content == other.content;
    }
};
using Snapshot = std::map<std::string, Entry>;

void take_snapshot(const std::string& root, const std::string& relative, Snapshot* into) {
    const std::string path = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : kep_test::list_dir(path)) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        if (::lstat((root + "/" + rel).c_str(), &st) != 0) continue;
        Entry entry;
        entry.mode = st.st_mode;
        // Feeding a FIFO stamps it; that is the test's doing, not the program's.
        entry.mtime = S_ISFIFO(st.st_mode) ? 0 : st.st_mtime;
        if (S_ISREG(st.st_mode) && (st.st_mode & 0444) != 0) {
            kep_test::read_file(root + "/" + rel, &entry.content);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlink((root + "/" + rel).c_str(), target, sizeof target);
            if (n > 0) entry.content.assign(target, static_cast<size_t>(n));
        }
        (*into)[rel] = entry;
        if (S_ISDIR(st.st_mode) && (st.st_mode & 0500) == 0500) take_snapshot(root, rel, into);
    }
}

Snapshot snapshot(const std::string& root) {
    Snapshot all;
    take_snapshot(root, "", &all);
    return all;
}

// ------------------------------------------------------------------ rows

using Problems = std::vector<std::string>;

using OutputCheck = std::function<void(const std::string&, Problems*)>;

struct Row {
    Row(std::string name_, std::function<void(Scene&)> build_, int status_, std::optional<std::string> err_,
        std::vector<std::string> leftovers_ = {}, std::function<void(Scene&)> twin_ = nullptr,
        OutputCheck check_out_ = nullptr)
        : name(std::move(name_)),
          build(std::move(build_)),
          status(status_),
          err(std::move(err_)),
          leftovers(std::move(leftovers_)),
          twin(std::move(twin_)),
          check_out(std::move(check_out_)) {}

    std::string name;
    std::function<void(Scene&)> build;
    int status;
    std::optional<std::string> err;      // exact standard error, dates normalised
    std::vector<std::string> leftovers;  // entries the run may add to the working directory
    std::function<void(Scene&)> twin;    // a run that must come out the same
    OutputCheck check_out;               // on standard output
    std::string known_fault;             // the fault this row shows, while not mended
    bool twin_stdout_only = false;       // the twin's standard error is not compared
    std::vector<std::string> may_change;  // entries it may change or remove (a stale spool file)
    // No outcome is laid down beyond ending by itself with status 0 or 1
    // and leaving the user's files alone: status, standard error and
    // leftovers go unchecked.
    bool outcome_open = false;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

void expect_in(const std::string& out, const std::string& what, Problems* p) {
    if (out.find(what) == std::string::npos)
        p->push_back("standard output lacks [" + kep_test::visible(what) + "]");
}

void expect_not_in(const std::string& out, const std::string& what, Problems* p) {
    if (out.find(what) != std::string::npos)
        p->push_back("standard output holds [" + kep_test::visible(what) + "]");
}

void compare(const std::string& label, const std::string& expected, const std::string& actual, Problems* p) {
    ::testing::AssertionResult same = kep_test::bytes_equal(("expected " + label).c_str(), label.c_str(),
                                                            expected, actual);
    if (!same) p->push_back(same.message());
}

// Ended by itself, without a sanitizer's report.
void check_ending(const std::string& who, const RunResult& r, Problems* p) {
    if (!r.started || r.timed_out || !r.exited) {
        p->push_back(who + " " + r.describe() + "\n--- standard error:\n" + kep_test::visible(r.err));
        return;
    }
    for (const char* report : {"ERROR: AddressSanitizer", "AddressSanitizer:DEADLYSIGNAL", "runtime error:"}) {
        if (r.err.find(report) != std::string::npos) {
            p->push_back(who + " made a sanitizer report:\n" + r.err);
            return;
        }
    }
}

void check_disk(const Snapshot& before, const Snapshot& after, const std::vector<std::string>* leftovers,
                const std::vector<std::string>& may_change, const std::string& where, Problems* p) {
    for (const auto& [name, entry] : before) {
        if (std::find(may_change.begin(), may_change.end(), name) != may_change.end()) continue;
        auto now = after.find(name);
        if (now == after.end()) {
            p->push_back(where + name + " is gone");
        } else if (!(now->second == entry)) {
            p->push_back(where + name + " was changed");
        }
    }
    if (leftovers == nullptr) return;
    std::vector<std::string> added;
    for (const auto& [name, entry] : after)
        if (before.count(name) == 0) added.push_back(name);
    std::vector<std::string> allowed = *leftovers;
    std::sort(allowed.begin(), allowed.end());
    if (added != allowed) {
        std::string text = where + "entries added: [";
        for (const std::string& name : added) text += " " + kep_test::visible(name);
        text += " ], expected: [";
        for (const std::string& name : allowed) text += " " + name;
        p->push_back(text + " ]");
    }
}

// ------------------------------------------------------------- fixtures

const std::string kSmall = "main()\n{\n\tputs(\"hi\");\n}\n";  // 2 rows, 1 call

// A file of n procedure definitions, each alone on its line.
std::string procedures(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += format("p%d()\n", i);
    return text;
}

// main calls f `f_calls` times, then g once; f and g are defined after it.
std::string calls_then_g(int f_calls) {
    return "main()\n{\n" + repeat("\tf(1);\n", f_calls) + "\tg(2);\n}\nf()\n{\n}\ng()\n{\n}\n";
}

void with_random(Scene& s, bool without_ctrl_z) {
    s.file("noise.c", random_bytes(20240611, 65536, without_ctrl_z));
    s.args = {"noise.c"};
}

void with_random_twin(Scene& s, bool without_ctrl_z) {
    s.file("noise.c", plain_text_of(random_bytes(20240611, 65536, without_ctrl_z)));
    s.args = {"noise.c"};
}

std::string executable_bytes() {
    std::string bytes;
    for (const char* path : {"/bin/true", "/usr/bin/true"}) {
        if (kep_test::file_exists(path) && kep_test::read_file(path, &bytes)) break;
    }
    return bytes;
}

// The one-file run on standard input, with the bytes fed through a pipe.
void stdin_run(Scene& s, const std::string& bytes) {
    s.args = {"-"};
    s.in = Input::from_bytes(bytes);
}

const std::string kFifoText = "f()\n{\n\tg(1);\n}\n";

std::vector<Row> catalogue() {
    std::vector<Row> rows;
    auto add = [&](Row row) { rows.push_back(std::move(row)); };

    // ------------------------------------------------ bytes that aren't text
    // Binary files read as the lines that text mode makes of them (cut at
    // a Ctrl-Z, pieces of 255, each up to its first NUL): the twin is those
    // lines as plain text.
    add({"executable_file",
         [](Scene& s) {
             std::string bytes = executable_bytes();
             if (bytes.empty()) s.skip = "no /bin/true to copy";
             s.file("prog", bytes);
             s.args = {"prog"};
         },
         0, std::nullopt, {},
         [](Scene& s) {
             s.file("prog", plain_text_of(executable_bytes()));
             s.args = {"prog"};
         }});
    add({"random_bytes", [](Scene& s) { with_random(s, false); }, 0, std::nullopt, {},
         [](Scene& s) { with_random_twin(s, false); }});
    add({"random_bytes_without_ctrl_z", [](Scene& s) { with_random(s, true); }, 0, std::nullopt, {},
         [](Scene& s) { with_random_twin(s, true); }});
    // Text after a NUL is not part of its line: "main()" is still a header,
    // the call after the NUL is not seen, and "g()" is a header too.
    add({"nul_bytes_inside_lines",
         [](Scene& s) {
             s.file("a.c", bytes_of("main()\0junk(\n{\0}}}\n\tfoo(1);\0bar(2);\n}\ng()\0{\n"));
             s.args = {"a.c"};
         },
         0, one_file("a.c", 3, 1), {},
         [](Scene& s) {
             s.file("a.c", "main()\n{\n\tfoo(1);\n}\ng()\n");
             s.args = {"a.c"};
         }});
    // A carriage return alone ends no line: the file is one line, which
    // is no header (the "{" after ")"), and whose calls have no caller.
    add({"carriage_return_line_ends",
         [](Scene& s) {
             s.file("a.c", "main()\r{\r\tfoo(1);\r}\r");
             s.args = {"a.c"};
         },
         0, one_file("a.c", 1, 0), {}, nullptr,
         [](const std::string& out, Problems* p) { expect_in(out, "\r\nmain()\r{\r   foo(1);\r}\r\n", p); }});
    add({"carriage_return_line_feed_line_ends",
         [](Scene& s) {
             s.file("a.c", "main()\r\n{\r\n\tfoo(1);\r\n}\r\n");
             s.args = {"a.c"};
         },
         0, one_file("a.c", 2, 1), {},
         [](Scene& s) {
             s.file("a.c", "main()\n{\n\tfoo(1);\n}\n");
             s.args = {"a.c"};
         }});
    // Nothing after the Ctrl-Z is read, and the next file is read whole.
    add({"ctrl_z_in_the_middle",
         [](Scene& s) {
             s.file("a.c", "main()\n{\n\tfoo(1);\x1a\tbar(2);\n}\nlater()\n");
             s.file("b.c", "b()\n");
             s.args = {"a.c", "b.c"};
         },
         0, kBanner + reading(1, 2, "a.c") + totals(2, 1) + reading(2, 2, "b.c") + totals(4, 1) + kRunEnd, {},
         [](Scene& s) {
             s.file("a.c", "main()\n{\n\tfoo(1);\n");
             s.file("b.c", "b()\n");
             s.args = {"a.c", "b.c"};
         }});
    // Standard input, named twice, stays at its end after the Ctrl-Z.
    add({"ctrl_z_on_standard_input",
         [](Scene& s) {
             stdin_run(s, "s()\n{\n\tt(1);\x1a\tu(2);\n}\nv()\n");
             s.args = {"-", "-"};
         },
         0, kBanner + kStdinNotice + kStdinNotice + kRunEnd, {},
         [](Scene& s) {
             stdin_run(s, "s()\n{\n\tt(1);\n");
             s.args = {"-", "-"};
         },
         [](const std::string& out, Problems* p) { expect_not_in(out, "v()", p); }});

    // ---------------------------------------------------- long lines, names
    // Read in pieces of 255: 392 of them and one of 40 for each line; a
    // piece without blanks wraps hard at 132, one of words at its last blank.
    add({"line_of_100000_characters",
         [](Scene& s) {
             s.file("a.c", "main()\n{\n" + std::string(100000, 'x') + "\n" + repeat("abcd ", 20000) + "\n}\n");
             s.args = {"a.c"};
         },
         0, one_file("a.c", 2, 0), {}, nullptr,
         [](const std::string& out, Problems* p) {
             const std::string hard = std::string(132, 'x') + "\r\nC       " + std::string(123, 'x') + "\r\n";
             const std::string words = repeat("abcd ", 25) + "abcd\r\nC       " + repeat("abcd ", 24) + "abcd\r\n";
             for (const std::string* piece : {&hard, &words}) {
                 if (count_of(out, *piece) != 392)
                     p->push_back(format("%zu pieces wrapped like [%s], not 392", count_of(out, *piece),
                                         kep_test::visible(piece->substr(0, 40)).c_str()));
             }
             expect_in(out, "\r\n" + std::string(40, 'x') + "\r\n", p);
             expect_in(out, "\r\n" + repeat("abcd ", 7) + "abcd\r\n", p);
         }});
    // 255 tabs are white space only: an empty line, and the newline after
    // them another.  254 tabs and a letter expand to 763 columns (tab stops
    // go on every 3 columns past the ruler's 150), wrapped as usual.
    add({"lines_of_255_tabs",
         [](Scene& s) {
             s.file("a.c", std::string(255, '\t') + "\n" + std::string(254, '\t') + "x\n" +
                               repeat("\ta", 127) + "\t\n");
             s.args = {"-n", "a.c"};
         },
         0, one_file("a.c", 1, 0), {}, nullptr,
         [](const std::string& out, Problems* p) {
             expect_in(out, "\r\n[   1]  \r\n[   2]  \r\n[   3]  " + std::string(123, ' ') + "\r\n", p);
             expect_in(out, "\r\nC" + std::string(25, ' ') + "x\r\n[   4]  \r\n[   5]     a", p);
         }});
    // A name longer than a piece is cut with it: the header's name is the
    // 45 letters of the second piece, the call's the 50 of its second.  A
    // name of 250 fits one piece and is shown cut to 19 in the maps.
    add({"name_of_300_characters",
         [](Scene& s) {
             s.file("a.c", std::string(300, 'a') + "()\n{\n\tx = " + std::string(300, 'b') + "(1);\n}\n" +
                               std::string(250, 'c') + "(x)\n{\n\t" + std::string(250, 'c') + "(1);\n}\n");
             s.args = {"a.c"};
         },
         0, one_file("a.c", 3, 2), {}, nullptr,
         [](const std::string& out, Problems* p) {
             const std::string c250(250, 'c');
             expect_in(out, map_line({c250, c250}), p);
             expect_in(out, "\r\n" + std::string(20, ' ') + std::string(45, 'a') + "() ", p);
         }});
    // Names and header text are data, never a format.
    add({"format_directives_in_names_and_header",
         [](Scene& s) {
             s.file("%s%n%d.c", "f%n()\n{\n\t%s(1);\n}\n");
             s.file("head.h", "%n%s%d%%\n");
             s.args = {"-hhead.h", "%s%n%d.c"};
         },
         0, one_file("%s%n%d.c", 1, 0), {}, nullptr,
         [](const std::string& out, Problems* p) {
             expect_in(out, "%s%n%d.c", p);
             expect_in(out, "%n%s%d%%\r\n", p);
         }});
    add({"line_feed_in_a_file_name",
         [](Scene& s) {
             s.file("two\nlines.c", kSmall);
             s.args = {"two\nlines.c"};
         },
         0, one_file("two\nlines.c", 2, 1), {}, nullptr,
         [](const std::string& out, Problems* p) { expect_in(out, "two\r\nlines.c", p); }});
    add({"file_name_of_255_characters",
         [](Scene& s) {
             s.file(std::string(253, 'n') + ".c", kSmall);
             s.args = {std::string(253, 'n') + ".c"};
         },
         0, one_file(std::string(253, 'n') + ".c", 2, 1)});
    {
        std::string path;  // ten directories of 149 letters each
        for (int i = 0; i < 10; ++i) path += std::string(149, static_cast<char>('a' + i)) + "/";
        add({"path_of_1500_characters",
             [path](Scene& s) {
                 for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1))
                     s.dir(path.substr(0, end));
                 s.file(path + "x.c", kSmall);
                 s.args = {path + "x.c"};
             },
             0, one_file(path + "x.c", 2, 1)});
    }

    // ------------------------------------------------------------- nesting
    add({"nested_braces_10000",
         [](Scene& s) {
             s.file("a.c", "main()\n" + repeat("{\n", 10000) + "\tf(1);\n" + repeat("}\n", 10000) + "g()\n");
             s.args = {"-x", "a.c"};
         },
         0, one_file("a.c", 3, 1)});
    add({"nested_braces_10000_on_one_line",
         [](Scene& s) {
             s.file("a.c", "main()\n" + std::string(10000, '{') + "f(1);" + std::string(10000, '}') + "\ng()\n");
             s.args = {"a.c"};
         },
         0, one_file("a.c", 3, 1)});
    // Below depth 0 no line is a header; the next file starts at 0 again.
    add({"unmatched_closing_braces_10000",
         [](Scene& s) {
             s.file("a.c", repeat("}\n", 10000) + "f()\n");
             s.file("b.c", "g()\n");
             s.args = {"a.c", "b.c"};
         },
         0, kBanner + reading(1, 2, "a.c") + totals(1, 0) + reading(2, 2, "b.c") + totals(3, 0) + kRunEnd});
    // An open comment hides the header after it, and ends with its file.
    add({"unterminated_comment",
         [](Scene& s) {
             s.file("a.c", "/* open\nf(x)\n{\n\tcall(1);\n}\n");
             s.file("b.c", "g(y)\n{\n\th(1);\n}\n");
             s.args = {"a.c", "b.c"};
         },
         0, kBanner + reading(1, 2, "a.c") + totals(1, 0) + reading(2, 2, "b.c") + totals(3, 1) + kRunEnd});
    // An open string hides the calls after it and ends with its file; an
    // open character constant ends only the scan of its own line.
    add({"unterminated_string_and_character_constant",
         [](Scene& s) {
             s.file("a.c", "main()\n{\n\tputs(\"open\n\tfoo(1);\n}\n");
             s.file("b.c", "g()\n{\n\tx = 'a; k(3);\n\tm(4);\n}\nh()\n");
             s.args = {"a.c", "b.c"};
         },
         0, kBanner + reading(1, 2, "a.c") + totals(2, 1) + reading(2, 2, "b.c") + totals(5, 2) + kRunEnd});

    // -------------------------------------------------------------- limits
    {
        std::vector<std::string> names(400, "a.c");
        std::string err = kBanner;
        for (int i = 1; i <= 400; ++i) err += reading(i, 400, "a.c") + totals(2 * i, i);
        add({"files_400_accepted",
             [names](Scene& s) {
                 s.file("a.c", kSmall);
                 s.args = names;
             },
             0, err + kRunEnd});
        add({"files_401",
             [names](Scene& s) {
                 s.file("a.c", kSmall);
                 s.args = names;
                 s.args.push_back("b.c");
             },
             1, kBanner + "KEP: too many files\n"});
        names.push_back("-");
        add({"files_401_standard_input_last",
             [names](Scene& s) {
                 s.file("a.c", kSmall);
                 s.args = names;
             },
             1, kBanner + "KEP: too many files\n"});
    }
    add({"toc_rows_1024_accepted",
         [](Scene& s) {
             s.file("many.c", procedures(1023));
             s.args = {"many.c"};
         },
         0, one_file("many.c", 1024, 0)});
    add({"toc_rows_1025_procedure",
         [](Scene& s) {
             s.file("many.c", procedures(1024));
             s.args = {"many.c"};
         },
         1, kBanner + reading(1, 1, "many.c") + "KEP: too many table of contents entries\n", {"KEP$.TMP"}});
    add({"toc_rows_1025_module",
         [](Scene& s) {
             s.file("many.c", procedures(1023));
             s.file("b.c", "");
             s.args = {"many.c", "b.c"};
         },
         1,
         kBanner + reading(1, 2, "many.c") + totals(1024, 0) + reading(2, 2, "b.c") +
             "KEP: too many table of contents entries\n",
         {"KEP$.TMP"}});
    // The 6143rd call is kept, the 6144th dropped without a word: the
    // last call, to g, shows in the map only when it is the 6143rd.
    add({"calls_6143_kept",
         [](Scene& s) {
             s.file("a.c", calls_then_g(6142));
             s.args = {"a.c"};
         },
         0, one_file("a.c", 4, 6143), {}, nullptr,
         [](const std::string& out, Problems* p) {
             expect_in(out, map_line({"main", "f", "g"}), p);
         }});
    add({"calls_6144th_dropped",
         [](Scene& s) {
             s.file("a.c", calls_then_g(6143));
             s.args = {"a.c"};
         },
         0, one_file("a.c", 4, 6143), {}, nullptr,
         [](const std::string& out, Problems* p) {
             expect_in(out, map_line({"main", "f"}), p);
         }});
    // Only the first 500 characters count (a CR LF is one character).
    add({"header_file_of_1_mb",
         [](Scene& s) {
             std::string text;
             for (int i = 1; text.size() < 1000000; ++i) text += format("header line %05d\r\n", i);
             s.file("big.h", text);
             s.file("a.c", kSmall);
             s.args = {"-hbig.h", "a.c"};
         },
         0, one_file("a.c", 2, 1), {},
         [](Scene& s) {
             std::string text;
             for (int i = 1; i <= 27; ++i) text += format("header line %05d\n", i);
             s.file("big.h", text + "header line 00");
             s.file("a.c", kSmall);
             s.args = {"-hbig.h", "a.c"};
         }});
    // Headers of 503 lines: every line of the listing has a page to itself.
    add({"header_file_of_600_line_feeds",
         [](Scene& s) {
             s.file("nl.h", std::string(600, '\n'));
             s.file("a.c", calls_then_g(5));
             s.args = {"-hnl.h", "-x", "a.c"};
         },
         0, one_file("a.c", 4, 6), {}, nullptr,
         [](const std::string& out, Problems* p) {
             // The 15 lines of the listing stand on 15 pages.
             if (count_of(out, "\x1b&l0H") < 15) p->push_back("fewer than 15 page ejects");
         }});
    add({"empty_response_file",
         [](Scene& s) {
             s.file("empty.lst", "");
             stdin_run(s, kSmall);
             s.args = {"-@empty.lst"};
         },
         0, kBanner + kStdinNotice + kRunEnd, {}, [](Scene& s) { stdin_run(s, kSmall); }});
    {
        std::string err = kBanner;
        for (int i = 1; i <= 400; ++i) err += reading(i, 400, format("f%d.c", i - 1)) + totals(i, 0);
        add({"response_file_of_100000_lines",
             [](Scene& s) {
                 std::string list;
                 for (int i = 0; i < 100000; ++i) list += format("f%d.c\n", i);
                 s.file("list.lst", list);
                 for (int i = 0; i <= 400; ++i) s.file(format("f%d.c", i), "x;\n");
                 s.args = {"-@list.lst"};
             },
             0, err + kRunEnd});
    }
    // Line numbers go on past 32767 in more columns.
    add({"line_numbers_past_32767",
         [](Scene& s) {
             s.file("a.c", repeat("x;\n", 70000));
             s.args = {"-n", "a.c"};
         },
         0, one_file("a.c", 1, 0), {}, nullptr,
         [](const std::string& out, Problems* p) {
             expect_in(out, "\r\n[32767]  x;\r\n[32768]  x;\r\n", p);
             expect_in(out, "\r\n[65536]  x;\r\n[65537]  x;\r\n", p);
             expect_in(out, "\r\n[70000]  x;\r\n", p);
             if (out.find("[-") != std::string::npos) p->push_back("a negative line number");
         }});
    // Page numbers go on past 32767 too, in the page headers and in the
    // table of contents.
    add({"start_page_32767",
         [](Scene& s) {
             s.file("a.c", repeat("x;\n", 60) + "f()\n" + repeat("y;\n", 60) + "g()\n");
             s.args = {"-p32767", "a.c"};
         },
         0, one_file("a.c", 3, 0), {}, nullptr,
         [](const std::string& out, Problems* p) {
             if (count_of(out, "\tPage: ") != 3) p->push_back("not three numbered page headers");
             expect_in(out, "\tPage: 32767\r\n", p);
             expect_in(out, "\tPage: 32769\r\n", p);
             expect_in(out, "f() " + std::string(45, '.') + " 32768\r\n", p);
             expect_in(out, "g() " + std::string(45, '.') + " 32769\r\n", p);
         }});

    // ------------------------------------------------ files that can't be read
    const std::string between = kBanner + reading(1, 3, "a.c") + totals(2, 1);
    const std::string after = reading(3, 3, "b.c") + totals(4, 2) + kRunEnd;
    add({"unreadable_file",
         [](Scene& s) {
             s.not_as_root("a mode of 000 doesn't stop reading");
             s.file("a.c", kSmall);
             s.file("secret.c", kSmall);
             ::chmod(s.at("secret.c").c_str(), 0);
             s.file("b.c", kSmall);
             s.args = {"a.c", "secret.c", "b.c"};
         },
         0, between + "KEP: Can't open file \"secret.c\"\n" + after});
    add({"directory_as_input",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.dir("sub");
             s.file("b.c", kSmall);
             s.args = {"a.c", "sub", "b.c"};
         },
         0, between + "KEP: Can't open file \"sub\"\n" + after});
    add({"dangling_link_as_input",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.link("gone.c", "nowhere.c");
             s.file("b.c", kSmall);
             s.args = {"a.c", "gone.c", "b.c"};
         },
         0, between + "KEP: Can't open file \"gone.c\"\n" + after});
    // A process's memory opens but can't be read from its start (EIO): the
    // file's listing is what was read, nothing, and the run says so.
    add({"input_whose_read_fails",
         [](Scene& s) {
             if (::access("/proc/self/mem", R_OK) != 0) s.skip = "no /proc/self/mem to read";
             s.file("a.c", kSmall);
             s.file("b.c", kSmall);
             s.args = {"a.c", "/proc/self/mem", "b.c"};
         },
         0,
         between + reading(2, 3, "/proc/self/mem") + totals(3, 1) +
             "\nKEP: Can't read all of file \"/proc/self/mem\"\n" + reading(3, 3, "b.c") + totals(5, 2) + kRunEnd});
    add({"directory_as_header_file",
         [](Scene& s) {
             s.dir("sub");
             s.file("a.c", kSmall);
             s.args = {"-hsub", "a.c"};
         },
         1, kBanner + "Can't Open Header File sub\n"});
    add({"directory_as_response_file",
         [](Scene& s) {
             s.dir("sub");
             s.args = {"-@sub"};
         },
         1, kBanner + "Can't Open Response File sub\n"});
    add({"empty_argument_as_file_name",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"", "a.c"};
         },
         0, kBanner + "KEP: Can't open file \"\"\n" + reading(2, 2, "a.c") + totals(2, 1) + kRunEnd});
    add({"header_file_name_of_100000_characters",
         [](Scene& s) { s.args = {"-h" + std::string(100000, 'h'), "a.c"}; },
         1, kBanner + "Can't Open Header File " + std::string(100000, 'h') + "\n"});
    add({"file_name_of_100000_characters_not_found",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {std::string(100000, 'n'), "a.c"};
         },
         0,
         kBanner + "KEP: Can't open file \"" + std::string(100000, 'n') + "\"\n" + reading(2, 2, "a.c") +
             totals(2, 1) + kRunEnd});
    // A header file is text up to 500 characters as text mode reads them,
    // NULs and all; it is printed up to its first NUL.
    add({"binary_header_file",
         [](Scene& s) {
             s.file("noise.h", random_bytes(7, 4096, true));
             s.file("a.c", kSmall);
             s.args = {"-hnoise.h", "a.c"};
         },
         0, one_file("a.c", 2, 1), {},
         [](Scene& s) {
             s.file("noise.h", header_text_of(random_bytes(7, 4096, true)));
             s.file("a.c", kSmall);
             s.args = {"-hnoise.h", "a.c"};
         }});
    // Names made of noise can't be opened; with no file read the table of
    // contents is empty and isn't sorted.
    {
        std::string err = kBanner;
        for (const std::string& name : response_names(random_bytes(11, 16384, true)))
            err += "KEP: Can't open file \"" + name + "\"\n";
        add({"binary_response_file",
             [](Scene& s) {
                 s.file("noise.lst", random_bytes(11, 16384, true));
                 s.args = {"-@noise.lst"};
             },
             0, err + "\n\n\nLinking Cross References....."});
    }
    // A FIFO is read like a file; its row shows the date of the last file
    // found, as the regular file of the twin (of the same date) does.
    add({"fifo_as_input",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.fifo("pipe");
             s.fifo_feeds.push_back({s.at("pipe"), kFifoText});
             s.args = {"a.c", "pipe"};
         },
         0, kBanner + reading(1, 2, "a.c") + totals(2, 1) + reading(2, 2, "pipe") + totals(4, 2) + kRunEnd, {},
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.file("pipe", kFifoText);
             s.args = {"a.c", "pipe"};
         }});
    add({"standard_input_is_a_directory",
         [](Scene& s) {
             s.dir("sub");
             s.args = {"-"};
             s.in = Input::from_file(s.at("sub"));
         },
         // Its first read fails (EISDIR), which is told once.
         0, kBanner + kStdinNotice + "\nKEP: Can't read all of file \"Standard Input\"\n" + kRunEnd});
    add({"standard_input_is_a_directory_twice",
         [](Scene& s) {
             s.dir("sub");
             s.args = {"-", "-"};
             s.in = Input::from_file(s.at("sub"));
         },
         0,
         kBanner + kStdinNotice + "\nKEP: Can't read all of file \"Standard Input\"\n" + kStdinNotice + kRunEnd});
    add({"standard_input_closed",
         [](Scene& s) {
             s.args = {"-"};
             s.in = Input::none();
         },
         0, kBanner + kStdinNotice + kRunEnd});

    // ------------------------------------------------ output and spool file
    const std::string written = one_file("a.c", 2, 1);
    const std::string cant_create = kBanner + "KEP: Can't open temp file!\n";
    add({"standard_output_full",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             s.out = Output::to_file("/dev/full");
         },
         1, written + "KEP: write error (1)\n", {"KEP$.TMP"}});
    add({"standard_output_closed",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             s.out = Output::none();
         },
         1, written + "KEP: write error (1)\n", {"KEP$.TMP"}});
    add({"read_only_working_directory",
         [](Scene& s) {
             s.not_as_root("a read-only directory can still be written");
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             ::chmod(s.work.path().c_str(), 0555);
         },
         1, cant_create});
    // Anything but a regular file under the spool file's name is refused,
    // and a link is never followed: its target stays as it was, and a
    // dangling link makes no file.
    add({"symbolic_link_as_spool_file",
         [](Scene& s) {
             kep_test::write_file(s.outside / "precious", "keep me\n");
             s.link("KEP$.TMP", s.outside / "precious");
             s.file("a.c", kSmall);
             s.args = {"a.c"};
         },
         1, cant_create});
    add({"dangling_link_as_spool_file",
         [](Scene& s) {
             s.link("KEP$.TMP", s.outside / "made");
             s.file("a.c", kSmall);
             s.args = {"a.c"};
         },
         1, cant_create});
    add({"fifo_as_spool_file",
         [](Scene& s) {
             s.fifo("KEP$.TMP");
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             s.timeout_seconds = 20;
         },
         1, cant_create});
    add({"directory_as_spool_file",
         [](Scene& s) {
             s.dir("KEP$.TMP");
             s.file("a.c", kSmall);
             s.args = {"a.c"};
         },
         1, cant_create});
    // With no descriptor left to hold the spool file's lock by, the file
    // just made is of no use, and is not left behind.
    add({"no_descriptor_for_the_spool_lock",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             s.descriptor_limit = 4;
         },
         1, cant_create});

    // The spool file as its own input, by its name or through a link, or
    // as standard output: read back while it is written it would never
    // end.  As an input it can't be opened; as standard output it can't be
    // made.  The file size limit stops a run that goes wrong early.
    const std::string big = repeat("\tvalue = table[index] + offset;  /* sum */\n", 2000);
    add({"spool_file_named_as_input",
         [big](Scene& s) {
             s.file("big.c", big);  // its listing outgrows the spool file's buffer
             s.args = {"big.c", "KEP$.TMP"};
             s.file_size_limit_kib = 16384;
         },
         0, kBanner + reading(1, 2, "big.c") + totals(1, 0) + "KEP: Can't open file \"KEP$.TMP\"\n" + kRunEnd});
    add({"link_to_spool_file_as_input",
         [big](Scene& s) {
             s.file("big.c", big);
             s.link("alias.c", "KEP$.TMP");
             s.args = {"big.c", "alias.c"};
             s.file_size_limit_kib = 16384;
         },
         0, kBanner + reading(1, 2, "big.c") + totals(1, 0) + "KEP: Can't open file \"alias.c\"\n" + kRunEnd});
    add({"standard_output_is_the_spool_file",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             s.out = Output::to_file(s.at("KEP$.TMP"));
             s.file_size_limit_kib = 16384;
         },
         1, kBanner + "KEP: Can't open temp file!\n", {"KEP$.TMP"}});
    // A spool file left by an earlier run, fed as standard input, would be
    // read back while it is written and grow without end: the spool file
    // is not made, and the old one stays as it was.
    add({"standard_input_is_the_spool_file",
         [big](Scene& s) {
             s.file("big.c", big);
             s.file("KEP$.TMP", "stale\n");
             s.args = {"big.c", "-"};
             s.in = Input::from_file(s.at("KEP$.TMP"));
             s.file_size_limit_kib = 16384;
         },
         1, kBanner + "KEP: Can't open temp file!\n"});

    // A spool file that can't be written whole (a full disk) would be
    // printed as a listing cut short: the run ends at the close of the
    // spool file instead, with the message on a line of its own, and
    // deletes what is of no use and would keep the disk full.
    add({"spool_file_write_fails",
         [big](Scene& s) {
             s.file("big.c", big);
             s.args = {"big.c"};
             s.file_size_limit_kib = 64;
             s.size_signal_ignored = true;
         },
         1, kBanner + reading(1, 1, "big.c") + totals(1, 0) + "\nKEP: Can't write temp file!\n"});
    // Standard error is only for messages: without it the run is the same.
    add({"standard_error_closed",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             s.err = Output::none();
         },
         0, std::nullopt, {},
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
         }});
    rows.back().twin_stdout_only = true;
    add({"standard_error_full",
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
             s.err = Output::to_file("/dev/full");
         },
         0, std::nullopt, {},
         [](Scene& s) {
             s.file("a.c", kSmall);
             s.args = {"a.c"};
         }});
    rows.back().twin_stdout_only = true;

    // --------------------------------------------------------- page sizes
    // A width that leaves a wrapped line no room ends the run with -1 and
    // no message, the spool file left; below the prefix before the line is
    // written, below 8 after its first output line.
    const std::string stopped = kBanner + reading(1, 1, "a.c");
    const std::string wide = "main()\n{\n\tabcdefghijkl;\n}\n";
    add({"width_below_the_number_prefix",
         [wide](Scene& s) {
             s.file("a.c", wide);
             s.args = {"-n", "-w7", "a.c"};
         },
         255, stopped, {"KEP$.TMP"}});
    add({"width_below_8",
         [wide](Scene& s) {
             s.file("a.c", wide);
             s.args = {"-w5", "a.c"};
         },
         255, stopped, {"KEP$.TMP"}});
    add({"width_0",
         [wide](Scene& s) {
             s.file("a.c", wide);
             s.args = {"-w0", "a.c"};
         },
         255, stopped, {"KEP$.TMP"}});
    add({"width_negative",
         [wide](Scene& s) {
             s.file("a.c", wide);
             s.args = {"-w40000", "a.c"};
         },
         255, stopped, {"KEP$.TMP"}});
    add({"width_8",
         [wide](Scene& s) {
             s.file("a.c", wide);
             s.args = {"-w8", "a.c"};
         },
         0, one_file("a.c", 2, 0)});
    add({"page_length_0",
         [](Scene& s) {
             s.file("a.c", calls_then_g(10) + std::string(300, 'w') + "\n");
             s.args = {"-l0", "-x", "-w20", "a.c"};
         },
         0, one_file("a.c", 4, 11)});
    add({"page_length_1",
         [](Scene& s) {
             s.file("a.c", calls_then_g(10) + std::string(300, 'w') + "\n");
             s.args = {"-l1", "-x", "-o", "-w20", "a.c"};
         },
         0, one_file("a.c", 4, 11)});
    return rows;
}

const std::vector<Row>& all_rows() {
    static const std::vector<Row> rows = catalogue();
    return rows;
}

class BadInput : public ::testing::TestWithParam<Row> {};

TEST_P(BadInput, EndsAsItMust) {
    const Row& row = GetParam();
    Scene scene;
    row.build(scene);
    if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;
    const Snapshot before = snapshot(scene.work.path());
    const Snapshot outside_before = snapshot(scene.outside.path());

    RunResult r = run_scene(scene);
    Problems problems;
    check_ending("the program", r, &problems);
    if (r.exited && (row.outcome_open ? r.status != 0 && r.status != 1 : r.status != row.status))
        problems.push_back(format("exit status %d, expected %s", r.status,
                                  row.outcome_open ? "0 or 1" : std::to_string(row.status).c_str()));
    const std::string err = kep_test::normalise_dates(r.err);
    const std::string out = kep_test::normalise_dates(r.out);
    if (row.err && !row.outcome_open) compare("standard error", *row.err, err, &problems);
    // Undo what a row did to its directory's permissions before looking.
    ::chmod(scene.work.path().c_str(), 0700);
    check_disk(before, snapshot(scene.work.path()), row.outcome_open ? nullptr : &row.leftovers, row.may_change, "",
               &problems);
    const std::vector<std::string> nothing;
    check_disk(outside_before, snapshot(scene.outside.path()), &nothing, nothing, "outside: ", &problems);
    if (row.check_out) row.check_out(out, &problems);

    if (row.twin) {
        Scene twin;
        row.twin(twin);
        RunResult t = run_scene(twin);
        check_ending("the twin run", t, &problems);
        if (t.exited && r.exited && t.status != r.status)
            problems.push_back(format("exit status %d, the twin's %d", r.status, t.status));
        compare("standard output (the twin's)", kep_test::normalise_dates(t.out), out, &problems);
        if (!row.twin_stdout_only)
            compare("standard error (the twin's)", kep_test::normalise_dates(t.err), err, &problems);
    }

    std::string all;
    for (const std::string& problem : problems) all += "\n" + problem;
    if (!row.known_fault.empty()) {
        if (problems.empty()) {
            ADD_FAILURE() << "marked as the known fault \"" << row.known_fault
                          << "\", but the row now passes: take the mark off";
        } else {
            GTEST_SKIP() << "known fault: " << row.known_fault << all;
        }
    }
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BadInput, ::testing::ValuesIn(all_rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// Every request for memory failing in turn, through the test build's seam,
// on runs that make every kind of request (the -a matches and -@ names,
// the read buffers, table rows, procedure and callee names, list cells).
// A failed read buffer is reported and the file read all the same, to the
// normal end; any other failure ends the run at once with "Memory
// Allocation Error" and status 1, the spool file deleted while the
// listing is made and left once it is made.  Before the failure the run
// says what the whole run says.  The third run, without the limits, takes
// standard input (a procedure calling itself) as 1030 entries, which grows
// the file list, the table of contents and the module links past their
// fixed storage and has the id lists indexed.
TEST(BadInputMemory, EveryRequestFailingInTurn) {
    const std::string kBufferFailed = "Input Buffer failed to allocate.\n";
    const std::string kOutOfMemory = "Memory Allocation Error\n";
    std::vector<std::string> entries(1030, "-");
    entries.insert(entries.begin(), "--no-limits");
    const std::vector<std::vector<std::string>> runs = {
        {"-a*.c", "-hwf.h", "-n", "-x"}, {"-@list.lst", "-", "-s", "-d"}, entries};
    TempDir work;
    for (const std::string& name : kep_test::list_dir(std::string(KEP_SOURCE_DIR) + "/examples")) {
        std::string bytes;
        ASSERT_TRUE(kep_test::read_file(std::string(KEP_SOURCE_DIR) + "/examples/" + name, &bytes));
        kep_test::write_file(work / name, bytes);
    }
    kep_test::write_file(work / "list.lst", "main.c\ntable.c\nwords.c\n");
    ASSERT_TRUE(kep_test::set_tree_mtime(work.path(), kStamp));
    const std::vector<std::string> files = kep_test::list_dir(work.path());

    for (const std::vector<std::string>& args : runs) {
        RunRequest request;
        request.program = KEP_SEAMED_BINARY;
        request.argv0 = "kep";
        request.args = args;
        request.cwd = work.path();
        request.in = Input::from_bytes(args == entries ? "self()\n{\n\tself();\n}\n" : kSmall);
        RunResult whole = kep_test::run(request);
        ASSERT_TRUE(whole.exited && whole.status == 0) << whole.describe() << "\n" << whole.err;
        whole.out = kep_test::normalise_dates(whole.out);
        std::string switches = args == entries ? " --no-limits - (1030 times)" : "";
        for (const std::string& arg : args) {
            if (args != entries) switches += " " + arg;
        }

        int unaffected = 0, failed = 0, buffers = 0, n = 1;
        for (; unaffected < 3 && n < 20000; ++n) {
            request.env["KEP_TEST_FAIL_ALLOC"] = std::to_string(n);
            const RunResult r = kep_test::run(request);
            Problems p;
            check_ending("the program", r, &p);
            std::string err = r.err;
            for (size_t at; (at = err.find(kBufferFailed)) != std::string::npos;) err.erase(at, kBufferFailed.size());
            std::vector<std::string> leftovers;
            if (r.exited && r.status == 0) {
                compare("standard output", whole.out, kep_test::normalise_dates(r.out), &p);
                compare("standard error", whole.err, err, &p);
                if (err == r.err) {
                    ++unaffected;
                } else {
                    ++buffers;
                    unaffected = 0;
                }
            } else if (r.exited && r.status == 1) {
                ++failed;
                unaffected = 0;
                const bool reported = err.size() >= kOutOfMemory.size() &&
                                      err.compare(err.size() - kOutOfMemory.size(), kOutOfMemory.size(),
                                                  kOutOfMemory) == 0;
                if (!reported) p.push_back("status 1 without \"Memory Allocation Error\" at the end");
                const std::string before = reported ? err.substr(0, err.size() - kOutOfMemory.size()) : err;
                if (whole.err.compare(0, before.size(), before) != 0)
                    compare("standard error before the failure", whole.err.substr(0, before.size()), before, &p);
                // Once the listing is made (the sort or the linking has begun), the spool file stays.
                if (before.find("\nSorting Table of Contents.....") != std::string::npos ||
                    before.find("\nLinking Cross References.....") != std::string::npos)
                    leftovers = {"KEP$.TMP"};
            } else if (r.exited) {
                p.push_back(format("exit status %d", r.status));
            }
            std::vector<std::string> expected = files;
            expected.insert(expected.end(), leftovers.begin(), leftovers.end());
            std::sort(expected.begin(), expected.end());
            if (kep_test::list_dir(work.path()) != expected) p.push_back("the spool file was not left as it should be");
            std::remove((work / "KEP$.TMP").c_str());
            for (const std::string& problem : p)
                ADD_FAILURE() << "kep" << switches << " with memory request " << n << " failing: " << problem;
            if (!p.empty()) break;
        }
        EXPECT_LT(n, 20000) << "the runs never stopped asking for memory";
        std::printf("[ memory   ] kep%s: %d requests; %d ended the run, %d read buffers fell back\n",
                    switches.c_str(), n - 4, failed, buffers);
    }
}

// The plain text that stands in for a binary file reads as the same lines.
TEST(BadInputFixtures, PlainTextTwinReadsAsTheSameLines) {
    for (bool without_ctrl_z : {false, true}) {
        const std::string bytes = random_bytes(20240611, 65536, without_ctrl_z);
        EXPECT_EQ(lines_of(plain_text_of(bytes)), lines_of(bytes));
    }
    const std::string exe = executable_bytes();
    EXPECT_EQ(lines_of(plain_text_of(exe)), lines_of(exe));
    // The twin of a binary header file must hold no CR LF of its own.
    EXPECT_EQ(header_text_of(random_bytes(7, 4096, true)).find("\r\n"), std::string::npos);
    EXPECT_EQ(lines_of(std::string(255, 'y') + "\n" + "z\r\r\n"),
              (std::vector<std::string>{std::string(255, 'y'), "", "z"}));
}

}  // namespace
