// Page headers, page breaks, the spacing after a procedure and the header
// file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "page.h"
#include "run.h"
#include "output_bytes.h"
#include "temp_name.h"
#include "test_support.h"

namespace {

// Checks the bytes that the page code writes to spool_stream and the counts it leaves in
// page_state. A test resets the globals, sets a few fields of run_settings and page_state, calls a
// page function and compares the captured output, made readable by visible(), with text built
// here. Tests that loop over cases call SetUp() again for each one, so that output and counts
// don't carry over. The header file tests write real files through TempFiles and read back
// header_text and header_lines, the fields that print_page_header works from.
const std::string kDate = "Sat Aug 31 14:05:09 1991";

// Returns all that was captured since the last reset or clear, so a test that wants the output of
// a second call alone must clear in between.
std::string spool() { return visible(captured(&spool_stream)); }

// A file in a fresh temporary directory, removed with it.
class TempFiles {
public:
    TempFiles() {
        // mkdtemp writes the final name into its argument, so the pattern has to be a writable
        // buffer; an empty dir_ records that it failed.
        std::vector<char> pattern = temp_template("kep-page-manager");
        dir_ = mkdtemp(pattern.data()) != nullptr ? pattern.data() : "";
    }
    ~TempFiles() {
        // The files go first because rmdir removes only an empty directory.
        for (const std::string& path : made_) std::remove(path.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir_ + "/" + name;
        // Binary mode and an explicit size keep the bytes as given, so a "\r\n" in a test reaches
        // the loader as two characters.
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f) << path;
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        made_.push_back(path);
        return path;
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::vector<std::string> made_;
};

class PageManager : public ::testing::Test {
protected:
    void SetUp() override {
        reset_for_test();
        // Six characters, hence the three tabs in most expected headers: 6 - (3 * 6 + 7) / 8 = 6 -
        // 3.
        page_state.title = "MAIN.C";
    }
};

TEST_F(PageManager, NumberedHeader) {
    print_page_header();
    EXPECT_EQ(visible(crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t" + kDate + "\tPage: 1\n\n\n")), spool());
    // The numbered header holds four line feeds and the unnumbered one three, yet both leave
    // lines_used at 3.
    EXPECT_EQ(3, page_state.lines_used);
}

// -c leaves out the title with its two codes and nothing else.
TEST_F(PageManager, HeaderWithCodesOffHasNoTitleAndSixTabs) {
    run_settings.codes_enabled = 0;
    page_state.page_number = 12;
    print_page_header();
    // Without a title the tabs are those of length 0: 6 - 7 / 8 = 6.
    EXPECT_EQ(visible(crlf("\n\t\t\t\t\t\t" + kDate + "\tPage: 12\n\n\n")), spool());
    EXPECT_EQ(3, page_state.lines_used);
}

TEST_F(PageManager, PageZeroOrBelowGivesTheUnnumberedForm) {
    // 0 is the edge of the unnumbered form and -32768 the lowest 16-bit value. In this form the
    // date moves to a line of its own and no number follows it.
    for (int page : {0, -1, -32768}) {
        SetUp();
        page_state.page_number = static_cast<PageNumber>(page);
        print_page_header();
        EXPECT_EQ(visible(crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t\n" + kDate + "\n")), spool()) << page;
        EXPECT_EQ(3, page_state.lines_used) << page;
    }
}

TEST_F(PageManager, SectionHeader) {
    run_settings.section_mode = 1;
    page_state.section_number = 5;
    page_state.page_number = 2;
    print_page_header();
    // Only the end of the line differs from page mode: section and page, 5 - 2, stand where "Page:
    // 2" would.
    EXPECT_EQ(visible(crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t" + kDate + "\tSection   5 - 2\n\n\n")), spool());
}

// The header text is printed as it stands (never as a format) and counts
// its line feeds; without a line feed it is not printed at all.
TEST_F(PageManager, HeaderTextFollowsTheDateAndCountsItsLines) {
    struct Case {
        const char* text;
        // Goes into header_lines, as the count that load_header_file would make. An unfinished
        // last line is printed but not counted: "first\nsecond, unfinished" has 1, so lines_used
        // ends at 4.
        int lines;
        std::string printed;
    };
    const Case cases[] = {
        {"Project %s %d\nRev 2\n", 2, "Project %s %d\nRev 2\n"},
        {"no line feed", 0, ""},
        {"\n\n\n", 3, "\n\n\n"},
        {"first\nsecond, unfinished", 1, "first\nsecond, unfinished"},
    };
    for (const Case& c : cases) {
        SetUp();
        run_settings.codes_enabled = 0;
        std::strcpy(page_state.header_text, c.text);
        page_state.header_lines = static_cast<PageLines>(c.lines);
        print_page_header();
        EXPECT_EQ(visible(crlf("\n\t\t\t\t\t\t" + kDate + "\tPage: 1\n\n\n" + c.printed)), spool()) << c.text;
        EXPECT_EQ(c.lines + 3, page_state.lines_used) << c.text;
    }
}

// The title is three body characters wide per character; the tabs after
// it are 6 - (3 * length + 7) / 8, never negative.
TEST_F(PageManager, TabsAfterTheTitleFollowItsLength) {
    const struct {
        int length;
        // Most lengths sit next to a step of the formula: 8 gives 31 / 8 = 3 and so 3 tabs, 9
        // gives 34 / 8 = 4 and so 2. Length 14 is the first to reach 0; 40 would give 6 - 15 = -9
        // and is held at 0.
        int tabs;
    } cases[] = {{0, 6}, {1, 5}, {2, 5}, {3, 4}, {5, 4}, {6, 3}, {8, 3}, {9, 2},
                 {10, 2}, {11, 1}, {13, 1}, {14, 0}, {40, 0}, {255, 0}};
    for (const auto& c : cases) {
        SetUp();
        std::string title(static_cast<size_t>(c.length), 'T');
        page_state.title = title.c_str();
        print_page_header();
        EXPECT_EQ(visible(crlf("\n" + kWide + title + kBody + std::string(static_cast<size_t>(c.tabs), '\t') + kDate +
                               "\tPage: 1\n\n\n")),
                  spool())
            << "title length " << c.length;
    }
}

TEST_F(PageManager, StartNewPageOnEmptyPageWritesHeaderWithoutEject) {
    start_new_page();
    EXPECT_EQ(visible(crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t" + kDate + "\tPage: 1\n\n\n")), spool());
    // The number stays at 1, since no page was ended.
    EXPECT_EQ(1, page_state.page_number);
    EXPECT_EQ(3, page_state.lines_used);
}

TEST_F(PageManager, StartNewPageLeavesAPageOfOneToThreeLinesAlone) {
    // A bare header counts 3 lines, so a second call right after a header must not produce another
    // page.
    for (int used : {1, 2, 3}) {
        SetUp();
        page_state.lines_used = static_cast<PageLines>(used);
        start_new_page();
        EXPECT_EQ("", spool()) << used;
        EXPECT_EQ(used, page_state.lines_used);
        EXPECT_EQ(1, page_state.page_number);
    }
}

TEST_F(PageManager, StartNewPageEjectsAFullerPage) {
    struct Case {
        int codes_enabled;
        int page_before;
        // The number moves on before the header is written, so the expected text shows this value
        // and not page_before.
        int page_after;
        std::string expected;
    };
    const Case cases[] = {
        {1, 1, 2, kFormFeed + crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t" + kDate + "\tPage: 2\n\n\n")},
        // -c: no eject, but the count restarts and the header is written.
        {0, 1, 2, crlf("\n\t\t\t\t\t\t" + kDate + "\tPage: 2\n\n\n")},
        // -p0: the unnumbered first page is followed by page 1.
        {1, 0, 1, kFormFeed + crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t" + kDate + "\tPage: 1\n\n\n")},
        // The reports' page -1 never advances.
        {1, -1, -1, kFormFeed + crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t\n" + kDate + "\n")},
    };
    for (const Case& c : cases) {
        SetUp();
        run_settings.codes_enabled = static_cast<int16_t>(c.codes_enabled);
        page_state.page_number = static_cast<PageNumber>(c.page_before);
        // The smallest count that ends a page; 3 would still be left alone.
        page_state.lines_used = 4;
        start_new_page();
        EXPECT_EQ(visible(c.expected), spool()) << "codes " << c.codes_enabled << " page " << c.page_before;
        EXPECT_EQ(c.page_after, page_state.page_number);
        EXPECT_EQ(3, page_state.lines_used);
    }
}

TEST_F(PageManager, StartNewPageCountsTheHeaderText) {
    std::strcpy(page_state.header_text, "one\ntwo\n");
    page_state.header_lines = 2;
    page_state.lines_used = 56;
    start_new_page();
    // The count starts afresh at 3 for the header plus 2 for its text; nothing of the 56 remains.
    EXPECT_EQ(5, page_state.lines_used);
    EXPECT_EQ(2, page_state.page_number);
    // Its header alone counts more than 3 lines, so such a page is ended
    // again by the next call.
    clear_captured(&spool_stream);
    start_new_page();
    EXPECT_EQ(visible(kFormFeed + crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t" + kDate + "\tPage: 3\n\n\none\ntwo\n")),
              spool());
    EXPECT_EQ(5, page_state.lines_used);
}

TEST_F(PageManager, SpaceAfterProcedure) {
    struct Case {
        // A page used beyond 3 * page_length / 4 lines is ended; otherwise page_length / 7 blank
        // lines follow. Both divisions drop the remainder: length 6 gives 18 / 4 = 4, so 4 used
        // lines are not above it.
        int page_length;
        int lines_used;
        int one_proc_per_page;
        bool new_page;
        // Counts only where new_page is false.
        int blank_lines;
    };
    const Case cases[] = {
        {60, 45, 0, false, 8},  // 45 is not above 3 * 60 / 4
        {60, 46, 0, true, 0},
        {60, 10, 1, true, 0},   // -o: a new page whatever the count
        {20, 15, 0, false, 2},  // 20 / 7
        {20, 16, 0, true, 0},
        {6, 4, 0, false, 0},    // 6 / 7 is 0: nothing is written
    };
    for (const Case& c : cases) {
        SetUp();
        run_settings.page_length = static_cast<int16_t>(c.page_length);
        run_settings.one_proc_per_page = static_cast<int16_t>(c.one_proc_per_page);
        page_state.lines_used = static_cast<PageLines>(c.lines_used);
        space_after_procedure();
        const std::string where = "length " + std::to_string(c.page_length) + " used " + std::to_string(c.lines_used);
        if (c.new_page) {
            EXPECT_EQ(visible(kFormFeed + crlf("\n" + kWide + "MAIN.C" + kBody + "\t\t\t" + kDate + "\tPage: 2\n\n\n")),
                      spool())
                << where;
            EXPECT_EQ(3, page_state.lines_used) << where;
        } else {
            EXPECT_EQ(visible(crlf(std::string(static_cast<size_t>(c.blank_lines), '\n'))), spool()) << where;
            // The blank lines are added to the page's count, for example 45 + 8 = 53.
            EXPECT_EQ(c.lines_used + c.blank_lines, page_state.lines_used) << where;
        }
    }
}

// -x -o on a page that holds only its header: start_new_page leaves it.
TEST_F(PageManager, OneProcPerPageOnAPageHoldingOnlyItsHeader) {
    run_settings.one_proc_per_page = 1;
    // The one-procedure rule hands over to start_new_page, which does nothing at 3 lines, and no
    // blank lines are written in its place.
    page_state.lines_used = 3;
    space_after_procedure();
    EXPECT_EQ("", spool());
    EXPECT_EQ(3, page_state.lines_used);
}

TEST(PageHeaderFile, StoresAtMost500CharactersAndCountsTheirLineFeeds) {
    reset_for_test();
    TempFiles files;
    // 49-character lines: the 500 characters stored end 10 characters into
    // the eleventh line.
    std::string text;
    // 10000 characters need 205 lines, so the index stays within three digits and all lines have
    // the same length.
    for (int i = 0; text.size() < 10000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "header line %03d %s\n", i, std::string(32, '.').c_str());
        text += line;
    }
    text.resize(10000);
    // The expected count rests on this length: 500 = 10 * 49 + 10, so ten line feeds fall within
    // the stored part.
    ASSERT_EQ(49u, text.find('\n') + 1);
    std::string path = files.write("long.h", text);
    load_header_file(("-h" + path).c_str());
    EXPECT_EQ(text.substr(0, 500), page_state.header_text);
    // Line feeds beyond the stored 500 characters don't count, though the file has many more.
    EXPECT_EQ(10, page_state.header_lines);
}

TEST(PageHeaderFile, ReadsInTextModeAndASecondSwitchReplacesTheFirst) {
    reset_for_test();
    TempFiles files;
    std::string first = files.write("first.h", "one\r\ntwo\r\nthree\r\n");
    std::string second = files.write("second.h", "x\n");
    std::string no_line_feed = files.write("flat.h", "no line feed");
    std::string line_feeds = files.write("feeds.h", "\n\n\n\n");

    load_header_file(("-h" + first).c_str());
    EXPECT_STREQ("one\ntwo\nthree\n", page_state.header_text);
    EXPECT_EQ(3, page_state.header_lines);
    load_header_file(("-h" + second).c_str());
    // The second text is shorter than the first, so a leftover tail would show here, and a count
    // added to the old one would be 4 instead of 1.
    EXPECT_STREQ("x\n", page_state.header_text);
    EXPECT_EQ(1, page_state.header_lines);
    load_header_file(("-h" + no_line_feed).c_str());
    EXPECT_STREQ("no line feed", page_state.header_text);
    // The text is stored all the same, but with a count of 0 print_page_header leaves it out.
    EXPECT_EQ(0, page_state.header_lines);
    load_header_file(("-h" + line_feeds).c_str());
    EXPECT_STREQ("\n\n\n\n", page_state.header_text);
    EXPECT_EQ(4, page_state.header_lines);
}

TEST(PageHeaderFileDeathTest, UnopenableHeaderFileEndsTheRun) {
    reset_for_test();
    TempFiles files;
    // The exit happens in a child process, so the test itself goes on; the pattern is matched
    // against what the child wrote to stderr.
    EXPECT_EXIT(load_header_file("-h/nonexistent/kep.h"), ::testing::ExitedWithCode(1),
                "^Can't Open Header File /nonexistent/kep\\.h\n$");
    // A bare switch gives an empty name, and the message ends in a space.
    EXPECT_EXIT(load_header_file("-h"), ::testing::ExitedWithCode(1), "^Can't Open Header File \n$");
    // A directory is not a file that can be read.
    EXPECT_EXIT(load_header_file(("-h" + files.dir()).c_str()), ::testing::ExitedWithCode(1),
                ::testing::Matcher<const std::string&>("Can't Open Header File " + files.dir() + "\n"));
}

}  // namespace
