// The byte streams in text mode: reading drops the CR of CR LF, keeps a
// lone CR and NUL bytes, stops for good at Ctrl-Z and cuts lines into pieces
// of a given size, whatever the buffer size; writing turns LF into CR LF and
// leaves everything else alone; out_format formats like snprintf.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run.h"
#include "temp_name.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// A file holding bytes, removed when the object goes.
struct TempFile {
    std::string path;

    explicit TempFile(const std::string& bytes) {
        std::vector<char> name = temp_template("kep-unit");
        int fd = mkstemp(name.data());
        EXPECT_GE(fd, 0);
        path = name.data();
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

constexpr int kDefaultBuffer = 0;  // keep the buffer that open_input_file gives

enum class Reader { copying, in_place };

// Every piece read_line_piece (or read_line_in_place) gives until it
// reports the end, then checks that the end stays.  A piece handed out in
// place is shown with the line feed it stands for.
std::vector<std::string> read_pieces(const std::string& bytes, int max_chars, int buffer_bytes,
                                     Reader reader = Reader::copying) {
    TempFile file(bytes);
    InStream in;
    EXPECT_TRUE(open_input_file(&in, file.path.c_str()));
    if (buffer_bytes != kDefaultBuffer) {
        EXPECT_TRUE(set_input_buffer(&in, buffer_bytes));
    }
    std::vector<std::string> pieces;
    std::vector<char> line(static_cast<size_t>(max_chars) + 1, '#');
    for (;;) {
        int n = 0;
        const char* piece = line.data();
        if (reader == Reader::in_place) {
            piece = read_line_in_place(&in, line.data(), max_chars, &n);
        } else {
            n = read_line_piece(&in, line.data(), max_chars);
        }
        if (piece == line.data() && n == 0) break;
        EXPECT_LE(n, max_chars);
        EXPECT_EQ('\0', piece[n]) << "piece not terminated";
        pieces.emplace_back(piece, static_cast<size_t>(n));
        if (piece != line.data()) {
            EXPECT_EQ(std::string::npos, pieces.back().find('\0')) << "a NUL handed out in place";
            pieces.back() += '\n';
        }
        if (pieces.size() > bytes.size()) break;
    }
    EXPECT_EQ(0, read_line_piece(&in, line.data(), max_chars)) << "the end did not stay";
    EXPECT_EQ('\0', line[0]);
    EXPECT_FALSE(in.read_failed) << "an end of file or a Ctrl-Z taken for a failed read";
    close_input(&in);
    return pieces;
}

struct ReadRow {
    std::string bytes;
    int max_chars;
    std::vector<std::string> pieces;
};

const std::string k255(255, 'x');
const std::string k254(254, 'y');

const ReadRow kReadRows[] = {
    {"a\r\nb\n", 255, {"a\n", "b\n"}},
    {"\r\n\r\n", 255, {"\n", "\n"}},
    {"a\rb\n", 255, {"a\rb\n"}},          // a lone CR is kept
    {"a\r\r\nb", 255, {"a\r\n", "b"}},    // only the CR right before LF goes
    {"\r", 255, {"\r"}},
    {"a\r\x1A", 255, {"a\r"}},
    {"a\x1A" "b\nc\n", 255, {"a"}},       // Ctrl-Z ends the input, also mid-buffer
    {"a\n\x1A\nb\n", 255, {"a\n"}},
    {"\x1A" "abc\n", 255, {}},
    {"ab\0cd\n\0\n"s, 255, {"ab\0cd\n"s, "\0\n"s}},  // NUL bytes are ordinary
    {"\x80\xE9\xFF\n", 255, {"\x80\xE9\xFF\n"}},
    {"", 255, {}},
    {"one\ntwo\n\nthree", 255, {"one\n", "two\n", "\n", "three"}},
    {"no line end", 255, {"no line end"}},
    {"abcdefg\n", 3, {"abc", "def", "g\n"}},
    {"abc\n", 3, {"abc", "\n"}},          // a full piece leaves its LF to the next one
    {"ab\r\n", 3, {"ab\n"}},
    {"abc\r\n", 3, {"abc", "\n"}},
    {k255 + "\n" + k254 + "\r\nz", 255, {k255, "\n", k254 + "\n", "z"}},
    {k255 + k255 + "tail\n", 255, {k255, k255, "tail\n"}},
};

std::string show(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += "[" + visible(piece) + "]";
    return text;
}

TEST(RunStreams, TextModeReadsPiecesAtAnyBufferSize) {
    reset_for_test();
    for (const ReadRow& row : kReadRows) {
        for (int buffer : {1, 2, 3, 7, kReadBufferCap, kDefaultBuffer}) {
            SCOPED_TRACE("input [" + visible(row.bytes) + "] max " + std::to_string(row.max_chars) + " buffer " +
                         std::to_string(buffer));
            EXPECT_EQ(show(row.pieces), show(read_pieces(row.bytes, row.max_chars, buffer)));
            EXPECT_EQ(show(row.pieces), show(read_pieces(row.bytes, row.max_chars, buffer, Reader::in_place)));
        }
    }
}

TEST(RunStreams, ReadCharsTakesWholeTextUpToItsLimit) {
    reset_for_test();
    const struct {
        std::string bytes;
        int max_chars;
        std::string text;
    } rows[] = {
        {"a\r\nb\nc", 10, "a\nb\nc"},
        {"a\r\nb\x1A" "c\n", 10, "a\nb"},
        {"abcdef\n", 4, "abcd"},
        {"", 4, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(visible(row.bytes));
        TempFile file(row.bytes);
        InStream in;
        ASSERT_TRUE(open_input_file(&in, file.path.c_str()));
        std::vector<char> text(static_cast<size_t>(row.max_chars) + 1, '#');
        EXPECT_EQ(static_cast<int>(row.text.size()), read_chars(&in, text.data(), row.max_chars));
        EXPECT_EQ(visible(row.text), visible(text.data()));
        close_input(&in);
    }
}

// A read that fails ends the input as its end does, and the stream keeps
// that it failed.  (A process's memory can't be read from address 0.)
TEST(RunStreams, AFailedReadEndsTheInputAndIsKept) {
    reset_for_test();
    InStream in;
    if (!open_input_file(&in, "/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem to read";
    char line[256];
    EXPECT_EQ(0, read_line_piece(&in, line, 255));
    EXPECT_TRUE(in.read_failed);
    EXPECT_EQ(0, read_line_piece(&in, line, 255));
    EXPECT_TRUE(in.read_failed);
    close_input(&in);
}

TEST(RunStreams, ADirectoryIsNoInputFile) {
    reset_for_test();
    InStream in;
    EXPECT_FALSE(open_input_file(&in, "/"));
    EXPECT_FALSE(open_input_file(&in, "/nonexistent/kep-unit-test"));
}

TEST(RunStreams, TextModeWritesCrLfForEveryLineFeedOnly) {
    reset_for_test();
    out_text(&spool_stream, "a\nb\rc\n\n", 7);
    out_string(&spool_stream, "\tend\n");
    out_repeat(&spool_stream, '\n', 2);
    out_repeat(&spool_stream, ' ', 0);
    out_repeat(&spool_stream, '-', 70);
    out_bytes(&spool_stream, "\x1B-\x00\x0C", 4);  // printer codes are never translated
    EXPECT_EQ(visible("a\r\nb\rc\r\n\r\n\tend\r\n\r\n\r\n" + std::string(70, '-') + "\x1B-\x00\x0C"s),
              visible(captured(&spool_stream)));
}

TEST(RunStreams, LargeWritesArriveWholeAndInOrder) {
    reset_for_test();
    std::string text, expected;
    for (int i = 0; text.size() < 3 * kOutBufferSize; ++i) {
        std::string line = std::to_string(i) + "\n";
        text += line;
        expected += std::to_string(i) + "\r\n";
    }
    out_text(&spool_stream, text.data(), text.size());        // longer than the buffer, translated
    std::string raw(2 * kOutBufferSize + 5, '\n');
    out_bytes(&spool_stream, raw.data(), raw.size());         // longer than the buffer, untranslated
    out_text(&spool_stream, "x\n", 2);
    expected += raw + "x\r\n";
    std::string got = captured(&spool_stream);
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
}

TEST(RunStreams, AFailedWriteIsReportedAndStays) {
    reset_for_test();
    OutStream& out = spool_stream;
    close(out.fd);
    out.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);  // takes no writes
    ASSERT_GE(out.fd, 0);
    out_text(&out, "lost\n", 5);
    EXPECT_FALSE(out_flush(&out));
    EXPECT_FALSE(out_flush(&out)) << "a later flush must not forget the failure";
    EXPECT_FALSE(out_close(&out));
    EXPECT_EQ(-1, out.fd);
}

// The descriptors this process holds.
int open_descriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

struct RunEnded {
    int status;
};
[[noreturn]] void throw_run_ended(int status) {
    throw RunEnded{status};
}

// A scratch directory made the working directory for as long as it lives.
struct ScratchDirectory {
    std::string path;
    char was[PATH_MAX] = "";
    ScratchDirectory() {
        std::vector<char> pattern = temp_template("kep-unit");
        if (mkdtemp(pattern.data()) == nullptr || getcwd(was, sizeof was) == nullptr || chdir(pattern.data()) != 0) return;
        path = pattern.data();
    }
    ~ScratchDirectory() {
        if (path.empty()) return;
        unlink("KEP$.TMP");
        if (chdir(was) == 0) rmdir(path.c_str());
    }
};

// A reset puts the spool file's records back as a new process has them:
// no descriptor of it stays, nor its lock, which a second run in the same
// process would wait for without end.
TEST(RunStreams, AResetLetsGoOfTheSpoolFile) {
    reset_for_test();
    out_close(&spool_stream);  // the test's capture
    ScratchDirectory scratch;
    ASSERT_FALSE(scratch.path.empty());
    const int before = open_descriptors();
    end_process_hook = throw_run_ended;
    bool made = true;
    try {
        open_spool_file();
    } catch (const RunEnded& ended) {
        ADD_FAILURE() << "the spool file can't be made; status " << ended.status;
        made = false;
    }
    end_process_hook = nullptr;
    if (!made) {
        reset_for_test();
        return;
    }
    out_text(&spool_stream, "listing\n", 8);
    reset_program_state();
    EXPECT_EQ(before, open_descriptors());
    const int fd = open("KEP$.TMP", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB)) << "the lock is still held";
    if (fd >= 0) close(fd);
    reset_for_test();
}

// What out_format writes for a format, as snprintf formats it with LF -> CR LF.
template <typename... Values>
void expect_like_snprintf(const char* format, Values... values) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, values...);
    std::string expected;
    for (const char* p = buffer; *p != '\0'; ++p) expected += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    clear_captured(&spool_stream);
    out_format(&spool_stream, format, values...);
    EXPECT_EQ(visible(expected), visible(captured(&spool_stream))) << "format [" << visible(format) << "]";
    // The same format taken apart first.
    const OutFormat pieces = format_pieces(format);
    clear_captured(&spool_stream);
    out_format(&spool_stream, &pieces, values...);
    EXPECT_EQ(visible(expected), visible(captured(&spool_stream))) << "format [" << visible(format) << "] in pieces";
}

// What write_formatted writes of a message, as a file gets it; false in
// *ok when it says the write failed.
template <typename... Values>
std::string message_bytes(bool* ok, const char* format, Values... values) {
    const int file = memfd_create("kep-message", MFD_CLOEXEC);
    if (file < 0) {
        ADD_FAILURE() << "memfd_create failed";
        return "";
    }
    *ok = write_formatted(file, format, values...);
    const off_t size = ::lseek(file, 0, SEEK_END);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (::pread(file, &text[0], text.size(), 0) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "pread failed";
    ::close(file);
    return text;
}

// A message of 2 GiB or more (a name that long) can't be formatted whole:
// its start still goes out, cut, rather than nothing, and ends its line.
TEST(RunStreams, AMessageTooLongToFormatGoesOutCut) {
    volatile int width = INT_MAX;  // unknown to the compiler's format checks
    bool ok = false;
    const std::string text = message_bytes(&ok, "KEP: cut here%*d\n", static_cast<int>(width), 1);
    EXPECT_TRUE(ok);
    ASSERT_GT(text.size(), 0u) << "nothing written";
    EXPECT_EQ(text.substr(0, 13), "KEP: cut here");
    EXPECT_LT(text.size(), 8192u);
    EXPECT_EQ(text.back(), '\n');
}

// A message goes out byte for byte whatever its length: shorter than the
// room that formats it, exactly as long, and longer (formatted in memory
// of its own).  The last byte must be its line feed, not a NUL.
TEST(RunStreams, MessagesAtTheEdgeOfTheRoomGoOutWhole) {
    for (size_t length : {4351u, 4352u, 4353u, 9000u}) {
        SCOPED_TRACE(length);
        const std::string name(length - 1, 'a');  // with its line feed: length bytes
        bool ok = false;
        const std::string text = message_bytes(&ok, "%s\n", name.c_str());
        EXPECT_TRUE(ok);
        ASSERT_EQ(length, text.size());
        EXPECT_EQ(name + "\n", text);
    }
}

TEST(RunStreams, OutFormatMatchesSnprintf) {
    reset_for_test();
    const int numbers[] = {0,     1,     5,      -5,    9,     10,    -10,   42,      99,     100,
                           -100,  999,   1000,   1234,  -1234, 9999,  10000, 12345,   -12345, 32767,
                           -32768, 65535, -25536, INT_MAX, INT_MIN};
    for (const char* format : {"%d", "%4d", "%3d", "%02d"})
        for (int n : numbers) expect_like_snprintf(format, n);
    const char* texts[] = {"", "a", "main", "with blanks  ", "exactly_19_letters_", "twenty_letters_here_",
                           "a name of thirty characters!!!", "tab\there"};
    for (const char* format : {"%s", "%-19.19s", "          %-19.19s "})
        for (const char* text : texts) expect_like_snprintf(format, text);
    for (unsigned long n : {0UL, 1UL, 512UL, 2048000UL, 947912704UL, 4294967295UL}) expect_like_snprintf("%lu", n);

    // Whole formats of the program, line feeds and all.
    expect_like_snprintf("  Page %4d  (%s  %s)\n", 3, "08-15-91", "02:30 pm");
    expect_like_snprintf("  Section %4d (%s  %s)\n", -2, "01-01-100", "12:05 pm");
    expect_like_snprintf("%02d-%02d-%02d", 8, 5, 100);
    expect_like_snprintf("%s\tSection %3d - %d\n\n\n", "Sat Aug 31 14:05:09 1991", 1000, -7);
    expect_like_snprintf("[%4d]  %s\n", 12345, "x = 1;");
    expect_like_snprintf("Minimum of %lu bytes needed.\n%lu bytes are available\n", 78UL, 0UL);
    expect_like_snprintf("100%% %s", "done");
    expect_like_snprintf("%d,%d,%d,%d,%d,%d,%d|%s", 1, -2, 3, -4, 5, -6, 7, "more pieces than are kept");

    // Zeros that a width or a precision asks for, up to the widest field.
    for (const char* format : {"%060d", "%.90d", "%0255d", "%.255d", "%-0255d", "%0255.0d"})
        for (int n : {0, 7, -7, INT_MIN}) expect_like_snprintf(format, n);
    expect_like_snprintf("%0255lu|%.255lu", 4294967295UL, 0UL);
}

// A format and runs of a byte written with the stream's buffer filled to
// every point around their length: the bytes are those written into an
// empty buffer, whichever piece meets the end of the buffer (a line feed, a
// blank of the padding, a digit, a tab of a run).
TEST(RunStreams, FormatsAndRunsAcrossTheEndOfTheBuffer) {
    reset_for_test();
    const std::string long_name(300, 'n');
    const std::string expected = "\r\n\r\n  a\tline\r\nfeed  |" + long_name + "| -42\r\n\t\t\t\t\t\r\n\r\n";
    const OutFormat format = format_pieces("\n\n%3s%-12s|%s| %d\n");
    for (size_t left = 0; left <= expected.size() + 2; ++left) {
        clear_captured(&spool_stream);
        const std::string filler(kOutBufferSize - left, '.');
        out_bytes(&spool_stream, filler.data(), filler.size());
        out_format(&spool_stream, &format, "a", "\tline\nfeed", long_name.c_str(), -42);
        out_repeat(&spool_stream, '\t', 5);
        out_repeat(&spool_stream, '\n', 2);
        const std::string bytes = captured(&spool_stream);
        ASSERT_EQ(filler, bytes.substr(0, filler.size())) << left << " bytes left";
        ASSERT_EQ(visible(expected), visible(bytes.substr(filler.size()))) << left << " bytes left";
    }
}

// A number's zeros stop at 255 digits and zeros; blanks pad the rest of a
// wider field.
TEST(RunStreams, OutFormatNumbersTakeAtMost255DigitsAndZeros) {
    reset_for_test();
    out_format(&spool_stream, "%0300d|%.400d|%0256u|%300s|", -7, 7, 5u, "x");
    EXPECT_EQ(std::string(45, ' ') + "-" + std::string(253, '0') + "7|" + std::string(254, '0') + "7|" + " " +
                  std::string(254, '0') + "5|" + std::string(299, ' ') + "x|",
              captured(&spool_stream));
}

}  // namespace
