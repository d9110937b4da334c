// The listing line printer: tracking of comments, strings and braces, tab
// expansion, line numbers, wrapping onto continuation lines and their page
// checks.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "page.h"
#include "run.h"
#include "output_bytes.h"
#include "test_support.h"

namespace {

const std::string kDate = "Sat Aug 31 14:05:09 1991";

std::string spool() { return visible(captured(&spool_stream)); }

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

int print_line(const std::string& line) { return print_listing_line(line.c_str(), line.size()); }

// The page as the source pass has it after a header: 3 lines counted.
class ListingPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        reset_for_test();
        page_state.title = "W.C";
        page_state.lines_used = 3;
    }
};

TEST(ListingText, StripTrailingSpace) {
    const struct {
        const char* line;
        const char* stripped;
    } cases[] = {
        {"int x;  \t\r\n", "int x;"},
        {" \t\n\v\f\r ", ""},
        {"", ""},
        {"  indented", "  indented"},
        {"a b", "a b"},
        {"byte\xa0", "byte\xa0"},  // above 127: not white space
    };
    for (const auto& c : cases) {
        char line[64];
        std::strcpy(line, c.line);
        EXPECT_EQ(std::strlen(c.stripped), strip_trailing_space(line, std::strlen(line))) << visible(c.line);
        EXPECT_STREQ(c.stripped, line) << visible(c.line);
    }
}

// Tab stops every 3 columns from 0, also past column 150; a line of 255
// tabs grows to 765 blanks.
TEST(ListingText, ExpandTabs) {
    const struct {
        std::string line;
        std::string expanded;
    } cases[] = {
        {"\tx", "   x"},
        {"ab\tx", "ab x"},
        {"abc\tx", "abc   x"},
        {"a\tb\tc", "a  b  c"},
        {"\t\t", "      "},
        {"", ""},
        {"no tabs", "no tabs"},
        {repeat('a', 149) + "\tx", repeat('a', 149) + " x"},
        {repeat('a', 150) + "\tx", repeat('a', 150) + "   x"},
        {repeat('\t', 51) + "x", repeat(' ', 153) + "x"},
        {repeat('\t', 255), repeat(' ', 765)},
        {repeat('a', 253) + "\t", repeat('a', 253) + "  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expanded, expand_tabs(c.line.c_str())) << visible(c.line);
    }
}

TEST(ListingText, Substring) {
    EXPECT_STREQ("bc", substring("abc", 1, 10));
    EXPECT_STREQ("", substring("abc", 2, 2));
    EXPECT_STREQ("abc", substring("abc", 0, 3));
}

TEST(ListingTextDeathTest, SubstringEndingBeforeItsStartEndsTheRun) {
    reset_for_test();
    EXPECT_EXIT(substring("abc", 2, 1), ::testing::ExitedWithCode(255), "^$");
}

TEST_F(ListingPrinter, Tracking) {
    struct Case {
        int depth_before;
        bool comment_before;
        bool string_before;
        int extra_lines;
        const char* line;
        int depth;
        bool comment;
        bool string;
        int flag;
    };
    const Case cases[] = {
        {0, false, false, 0, "if (c == '{')", 0, false, false, 0},
        {0, false, false, 0, "s = \"{\";", 0, false, false, 0},
        {0, false, false, 0, "/* { */", 0, false, false, 0},
        {0, false, false, 0, "x = a / b; {", 1, false, false, 0},
        {1, false, false, 1, "};", 0, false, false, 0},
        {1, false, false, 1, "}; {", 1, false, false, 0},
        {1, false, false, 1, "}", 0, false, false, 1},
        {1, false, false, 0, "}", 0, false, false, 0},
        {1, false, false, 1, "} x;", 0, false, false, 1},
        {1, false, false, 1, "} /* end */", 0, false, false, 1},
        {2, false, false, 1, "} }", 0, false, false, 1},
        {2, false, false, 1, "}", 1, false, false, 0},
        {0, false, false, 1, "}", -1, false, false, 0},  // below 0: no procedure end
        {0, false, false, 1, "void f() { return; }", 0, false, false, 1},
        {0, false, false, 0, "int x; /* open", 0, true, false, 0},
        {0, false, false, 0, "/*/ {", 0, true, false, 0},     // slash star slash opens only
        {0, false, false, 0, "/* a */* {", 1, false, false, 0},  // "*/" then "*" opens nothing
        {0, false, false, 0, "/*a*//*{*/ {", 1, false, false, 0},  // "*/" then "/*" opens another
        {0, false, false, 0, "s = \"a\\\"{\";", 0, false, false, 0},
        {0, false, false, 0, "s = \"open {", 0, false, true, 0},
        {0, false, false, 0, "s = \"ends in \\", 0, false, true, 0},
        {0, false, false, 0, "c = '\\''; {", 1, false, false, 0},
        {0, false, false, 0, "c = '\"'; {", 1, false, false, 0},
        {0, false, false, 0, "c = '{ {", 0, false, false, 0},  // no closing quote: the rest is not tracked
        {0, true, false, 0, "still */ {", 1, false, false, 0},
        {0, true, false, 0, "still { inside", 0, true, false, 0},
        {0, true, false, 0, "", 0, true, false, 0},
        {0, false, true, 0, "rest\" {", 1, false, false, 0},
        {0, false, true, 0, "still \\\" {", 0, false, true, 0},
    };
    for (const Case& c : cases) {
        listing_state.brace_depth = static_cast<int16_t>(c.depth_before);
        listing_state.in_comment = c.comment_before;
        listing_state.in_string = c.string_before;
        run_settings.extra_lines = static_cast<int16_t>(c.extra_lines);
        EXPECT_EQ(c.flag, print_line(c.line)) << c.line;
        EXPECT_EQ(c.depth, listing_state.brace_depth) << c.line;
        EXPECT_EQ(c.comment, listing_state.in_comment) << c.line;
        EXPECT_EQ(c.string, listing_state.in_string) << c.line;
    }
}

// Within the limits the depth is a 16-bit counter; without them no count
// of braces that a file can hold brings it round to 0 or below, so that a
// line that deep is never offered to the header test.
TEST_F(ListingPrinter, TheBraceDepthWrapsOnlyWithinTheLimits) {
    const struct {
        bool sixteen_bits;
        int64_t before;
        const char* line;
        int64_t after;
    } cases[] = {
        {true, 32767, "{", -32768},
        {true, -1, "{", 0},
        {false, 32767, "{", 32768},
        {false, 65535, "{", 65536},
        {false, 2147483647, "{", 2147483648},
        {false, 4294967295, "{", 4294967296},
        {false, 4294967296, "}", 4294967295},
        {false, -2147483648LL, "}", -2147483649LL},
    };
    for (const auto& c : cases) {
        run_limits.brace_depth_16_bits = c.sixteen_bits;
        listing_state.brace_depth = c.before;
        EXPECT_EQ(0, print_line(c.line)) << c.before << " " << c.line;
        EXPECT_EQ(c.after, listing_state.brace_depth) << c.before << " " << c.line;
    }
}

TEST_F(ListingPrinter, LinesThatFitAreWrittenWhole) {
    struct Case {
        int width;
        int number_lines;
        int line_number;
        int length;
        bool whole;
    };
    const Case cases[] = {
        {20, 0, 1, 20, true},      {20, 0, 1, 21, false},   {132, 1, 1, 124, true},
        {132, 1, 1, 125, false},   {132, 1, 10000, 123, true}, {132, 1, 10000, 124, false},
        {132, 1, -32768, 122, true}, {132, 1, -32768, 123, false}, {132, 1, 32768, 123, true},
        {132, 1, 32768, 124, false}, {132, 1, 2147483647, 118, true}, {132, 1, 2147483647, 119, false},
        {9, 1, 1, 1, true},        {8, 0, 1, 8, true},      {0, 0, 1, 0, true},
        {32767, 0, 1, 255, true},
    };
    for (const Case& c : cases) {
        SetUp();
        run_settings.page_width = static_cast<int16_t>(c.width);
        run_settings.number_lines = static_cast<int16_t>(c.number_lines);
        run_settings.line_number = static_cast<LineNumber>(c.line_number);
        std::string line = repeat('x', c.length);
        print_line(line.c_str());
        std::string prefix;
        if (c.number_lines) {
            char text[16];
            std::snprintf(text, sizeof text, "[%4d]  ", c.line_number);
            prefix = text;
        }
        const std::string where = "width " + std::to_string(c.width) + " length " + std::to_string(c.length);
        if (c.whole) {
            EXPECT_EQ(visible(crlf(prefix + line + "\n")), spool()) << where;
        } else {
            EXPECT_NE(std::string::npos, captured(&spool_stream).find("\r\nC       ")) << where;
        }
        EXPECT_EQ(c.whole ? 3 : 4, page_state.lines_used) << where;
    }
}

TEST_F(ListingPrinter, Wrapping) {
    struct Case {
        int width;
        int number_lines;
        std::string line;
        std::string output;
        int continuation_lines;
    };
    const Case cases[] = {
        {20, 0, "aaaa bbbb cccc dddd eeee", "aaaa bbbb cccc dddd\nC       eeee\n", 1},
        // The blank just past the cut is not seen: the break is the one before.
        {19, 0, "aaaa bbbb cccc dddd eeee", "aaaa bbbb cccc\nC       dddd eeee\n", 1},
        {10, 0, "abcdefghijklmnopqrstuvwxy",
         "abcdefghij\nC       kl\nC       mn\nC       op\nC       qr\nC       st\nC       uv\nC       wx\nC       y\n", 8},
        // A piece whose only blank is its first character gives an empty line.
        {20, 0, repeat('a', 20) + " " + repeat('b', 20),
         repeat('a', 20) + "\nC       \nC       " + repeat('b', 12) + "\nC       " + repeat('b', 8) + "\n", 3},
        // Tabs are expanded first: "   ab cdefgh".
        {10, 0, "\tab\tcdefgh", "   ab\nC       cd\nC       ef\nC       gh\n", 3},
        {9, 0, "abcdefghi j k", "abcdefghi\nC       \nC       j\nC       \nC       k\n", 4},
        {20, 1, "aaaa bbbb cccc dddd eeee", "[   1]  aaaa bbbb\nC       cccc dddd\nC       eeee\n", 2},
        // Width 8: each continuation line carries one character, blanks too.
        {8, 0, "abcdefghijk", "abcdefgh\nC       i\nC       j\nC       k\n", 3},
        {8, 0, "abcdefgh ij", "abcdefgh\nC        \nC       i\nC       j\n", 3},
        {8, 0, "abc defghij",
         "abc\nC       d\nC       e\nC       f\nC       g\nC       h\nC       i\nC       j\n", 7},
        {8, 1, "abc", "[   1]  \nC       a\nC       b\nC       c\n", 3},
    };
    for (const Case& c : cases) {
        SetUp();
        run_settings.page_width = static_cast<int16_t>(c.width);
        run_settings.number_lines = static_cast<int16_t>(c.number_lines);
        print_line(c.line.c_str());
        EXPECT_EQ(visible(crlf(c.output)), spool()) << "width " << c.width << ": " << c.line;
        EXPECT_EQ(3 + c.continuation_lines, page_state.lines_used) << c.line;
    }
}

// A tab line is expanded straight into the output stream's buffer when it
// has room: the bytes are the same wherever in the buffer the line falls,
// up to its very end.
TEST_F(ListingPrinter, ExpansionAtTheEndOfTheOutputBuffer) {
    const struct {
        int width;
        std::string line;
    } lines[] = {{132, "\tint x;"}, {10, "\tab\tcdefgh"}, {132, repeat('\t', 255)}, {40, "a\tb"}};
    for (const auto& l : lines) {
        SetUp();
        run_settings.page_width = static_cast<int16_t>(l.width);
        print_line(l.line.c_str());
        const std::string alone = captured(&spool_stream);
        for (size_t room : {0, 1, 2, 3, 10, 764, 765, 766, 767, 768, 800}) {
            SetUp();
            run_settings.page_width = static_cast<int16_t>(l.width);
            const std::string filler(kOutBufferSize - room, '.');
            out_bytes(&spool_stream, filler.data(), filler.size());
            print_line(l.line.c_str());
            EXPECT_EQ(visible(filler + alone), visible(captured(&spool_stream)))
                << "room " << room << ": " << visible(l.line);
        }
    }
}

// One number per source line, whatever number of output lines it takes.
TEST_F(ListingPrinter, NumberingWithWrappedLines) {
    run_settings.page_width = 20;
    run_settings.number_lines = 1;
    run_settings.line_number = 7;
    print_line("int x;");
    print_line("aaaa bbbb cccc dddd eeee");
    print_line("\tint y;");
    EXPECT_EQ(visible(crlf("[   7]  int x;\n"
                           "[   8]  aaaa bbbb\nC       cccc dddd\nC       eeee\n"
                           "[   9]     int y;\n")),
              spool());
    EXPECT_EQ(10, run_settings.line_number);
}

// Each line's number is the one before counted on, across every change
// in the number of its digits, past 2^31 (a file of that many lines), through
// the sign and past the largest number (which goes on from the smallest);
// and a number set out of turn.
TEST_F(ListingPrinter, LineNumbersInEveryWidth) {
    run_settings.number_lines = 1;
    std::string expected;
    auto print_from = [&](LineNumber first, int lines) {
        run_settings.line_number = first;
        for (int i = 0; i < lines; ++i) {
            char text[40];
            std::snprintf(text, sizeof text, "[%4lld]  x\n", static_cast<long long>(run_settings.line_number));
            expected += text;
            print_line("x");
        }
    };
    for (LineNumber first : {1LL, 97LL, 997LL, 9997LL, 99997LL, 999999997LL, 2147483646LL, 4294967294LL,
                             999999999999999997LL, 9223372036854775806LL, -3LL, 5LL, 5LL})
        print_from(first, 4);
    EXPECT_EQ(visible(crlf(expected)), spool());
}

// 255 tabs expand to 765 blanks; nothing is cut, the blanks are wrapped
// like any text (one blank dropped at each break).
TEST_F(ListingPrinter, ExpandedLineLongerThan255IsWrappedWhole) {
    print_line(repeat('\t', 254).append("x").c_str());
    EXPECT_EQ(visible(crlf(repeat(' ', 131) + "\n" + "C       " + repeat(' ', 123) + "\n" + "C       " +
                           repeat(' ', 123) + "\n" + "C       " + repeat(' ', 123) + "\n" + "C       " +
                           repeat(' ', 123) + "\n" + "C       " + repeat(' ', 123) + "\n" + "C       " +
                           repeat(' ', 10) + "x\n")),
              spool());
    EXPECT_EQ(3 + 6, page_state.lines_used);
}

// A continuation line that overfills the page is followed by a page break;
// the rest of the line goes on under the new header.
TEST_F(ListingPrinter, PageBreakInsideContinuationLines) {
    page_state.body_lines = 5;
    run_settings.page_width = 10;
    print_line("abcdefghijklmnopqrstuvwxy");
    auto header = [](int page) {
        return "\n" + kWide + "W.C" + kBody + "\t\t\t\t" + kDate + "\tPage: " + std::to_string(page) + "\n\n\n";
    };
    EXPECT_EQ(visible(crlf("abcdefghij\nC       kl\nC       mn\nC       op\n") + kFormFeed +
                      crlf(header(2) + "C       qr\nC       st\nC       uv\n") + kFormFeed +
                      crlf(header(3) + "C       wx\nC       y\n")),
              spool());
    EXPECT_EQ(3, page_state.page_number);
    EXPECT_EQ(5, page_state.lines_used);
}

TEST_F(ListingPrinter, Word255LongAtWidth10LosesNoLetter) {
    run_settings.page_width = 10;
    std::string word;
    for (int i = 0; i < 255; ++i) word += static_cast<char>('a' + i % 26);
    print_line(word.c_str());
    std::string out = captured(&spool_stream);
    std::string letters;
    int continuation_lines = 0;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        std::string line = out.substr(start, end - start);
        start = end + 2;
        if (line.empty() || line[0] == '\x1b' || line[0] == '\n' || line.find(kDate) != std::string::npos) {
            continue;  // a page eject with its header
        }
        if (line.compare(0, 8, "C       ") == 0) {
            ++continuation_lines;
            line.erase(0, 8);
        }
        EXPECT_LE(line.size() + (continuation_lines > 0 ? 8 : 0), 10u) << line;
        letters += line;
    }
    EXPECT_EQ(word, letters);
    EXPECT_EQ(123, continuation_lines);
    // 54 continuation lines fill a page after its 3 header lines.
    EXPECT_EQ(3, page_state.page_number);
    EXPECT_EQ(3 + 123 - 2 * 54, page_state.lines_used);
}

// Too narrow a page for wrapping ends the run with status -1 and no
// message: before anything of the line is written when the width is below
// the line-number prefix, else after the first output line.
class ListingPrinterDeathTest : public ListingPrinter {};

TEST_F(ListingPrinterDeathTest, WidthTooNarrowEndsTheRun) {
    struct Case {
        int width;
        int number_lines;
        int line_number;
        const char* line;
        const char* written;
    };
    const Case cases[] = {
        {7, 0, 1, "abcdefghi", "abcdefg\r\n"},
        {0, 0, 1, "a", "\r\n"},
        {7, 1, 1, "a", ""},
        {8, 1, 10000, "a", ""},
        {-25536, 0, 1, "", ""},  // -w40000
    };
    for (const Case& c : cases) {
        SetUp();
        run_settings.page_width = static_cast<int16_t>(c.width);
        run_settings.number_lines = static_cast<int16_t>(c.number_lines);
        run_settings.line_number = static_cast<LineNumber>(c.line_number);
        clear_captured(&spool_stream);
        // The child writes into the same in-memory file before it ends.
        EXPECT_EXIT(print_line(c.line), ::testing::ExitedWithCode(255), "^$") << "width " << c.width;
        EXPECT_EQ(visible(c.written), spool()) << "width " << c.width;
    }
}

}  // namespace
