// The procedure header recognizer, registration, and the text routines
// find_name_start and trim_spaces.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "csource.h"
#include "page.h"
#include "reports.h"
#include "test_support.h"

namespace {

class HeaderTest : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(); }
};

struct HeaderRow {
    const char* line;
    bool accepted;
    const char* row_text;  // the captured text and the procedure row
    const char* name;      // current_proc_name after registration
};

// "\t" stands for a tab.  The first rows are the classic shapes; the rest
// walk the cells of the four-phase grammar one character class at a time.
const HeaderRow kHeaderRows[] = {
    {"main()", true, "main()", "main"},
    {"int foo(a, b)", true, "int foo(a, b)", "foo"},
    {"char *strsave(s)", true, "char *strsave(s)", "strsave"},
    {"char **split(s)", true, "char **split(s)", "*split"},
    {"static int\tcount(fp)", true, "count(fp)", "count"},
    {"long total (list)   /* sum */", true, "long total (list)", "total"},
    {"int parse(argc,", true, "int parse(argc,", "parse"},
    {"f(x)", true, "f(x)", "f"},
    {"char*foo(a)", true, "char*foo(a)", "char*foo"},
    {"(a, b)", true, "(a, b)", ""},
    {"int foo(a) /", true, "int foo(a)", "foo"},
    {"int foo(a, b);", false, nullptr, nullptr},
    {"int foo(a) {", false, nullptr, nullptr},
    {"int main(int argc, char *argv[])", false, nullptr, nullptr},
    {"x = foo(y);", false, nullptr, nullptr},
    {"int (*handler)(int)", false, nullptr, nullptr},
    {"int foo(a) // note", false, nullptr, nullptr},
    {"int count;", false, nullptr, nullptr},
    {"DECLARE(x)", true, "DECLARE(x)", "DECLARE"},
    // Phase A, before "(".
    {"foo)(x)", false, nullptr, nullptr},
    {"a, b(x)", false, nullptr, nullptr},
    {"foo\r(x)", false, nullptr, nullptr},
    {"a/b(x)", false, nullptr, nullptr},
    {"caf\xE9(x)", false, nullptr, nullptr},
    {"int\v foo(x)", false, nullptr, nullptr},
    {"int\nfoo(x)", true, "foo(x)", "foo"},
    {"a\tb\tint _x1(y)", true, "int _x1(y)", "_x1"},
    {"  foo (x)", true, "  foo (x)", "foo"},
    // Phase B, inside the list.
    {"foo(a(b)", false, nullptr, nullptr},
    {"foo(a\rb)", false, nullptr, nullptr},
    {"foo(a/b)", false, nullptr, nullptr},
    {"foo(a=b)", false, nullptr, nullptr},
    {"foo(\xE9)", false, nullptr, nullptr},
    {"foo(a,\tb\n*c_9)", true, "foo(a,\tb\n*c_9)", "foo"},
    // Phase C, after ")".
    {"foo(a)(b)", false, nullptr, nullptr},
    {"foo(a))", false, nullptr, nullptr},
    {"foo(a) x", false, nullptr, nullptr},
    {"foo(a) *", false, nullptr, nullptr},
    {"foo(a),", false, nullptr, nullptr},
    {"foo(a)\xA0", false, nullptr, nullptr},
    {"foo(a) \t\r\n ", true, "foo(a)", "foo"},
    // Phase D, after ")" and "/": only "*" goes on, and accepts at once.
    {"foo(a)/*{;(", true, "foo(a)", "foo"},
    {"foo(a) / *", false, nullptr, nullptr},
    {"foo(a)/x", false, nullptr, nullptr},
    // No "(" at all.
    {"", false, nullptr, nullptr},
    {"int x", false, nullptr, nullptr},
};

TEST_F(HeaderTest, GrammarTable) {
    for (const HeaderRow& row : kHeaderRows) {
        SCOPED_TRACE(visible(row.line));
        reset_for_test();
        ASSERT_EQ(1, is_procedure_header("prev()"));
        enter_definition();
        page_state.page_number = 7;

        int result = is_procedure_header(row.line);
        if (!row.accepted) {
            EXPECT_EQ(0, result);
            EXPECT_STREQ("prev", current_proc_name);
            EXPECT_EQ(1, toc_table.count);
            continue;
        }
        ASSERT_EQ(1, result);
        EXPECT_STREQ(row.row_text, captured_header);
        enter_definition();
        ASSERT_EQ(2, toc_table.count);
        EXPECT_STREQ(row.row_text, toc_table.text[1]);
        EXPECT_EQ(7, toc_table.page[1]);
        EXPECT_EQ(2, toc_table.proc_id[1]);
        EXPECT_STREQ(row.name, current_proc_name);
    }
    // Without -n and -d nothing is written ahead of the listing line.
    EXPECT_EQ("", captured(&spool_stream));
}

// The captured stretch may be as long as the line piece itself.
TEST_F(HeaderTest, HeaderFillingAWholeLinePieceIsAccepted) {
    const std::string line = std::string(kLinePieceChars - 3, 'f') + "(x)";
    ASSERT_EQ(1, is_procedure_header(line.c_str()));
    EXPECT_EQ(line, captured_header);
    register_procedure();
    EXPECT_EQ(std::string(kLinePieceChars - 3, 'f'), current_proc_name);
}

TEST_F(HeaderTest, RefusedInsideCommentOrString) {
    listing_state.in_comment = true;
    EXPECT_EQ(0, is_procedure_header("main()"));
    listing_state.in_comment = false;
    listing_state.in_string = true;
    EXPECT_EQ(0, is_procedure_header("main()"));
    listing_state.in_string = false;
    EXPECT_EQ(1, is_procedure_header("main()"));
}

struct OutputRow {
    bool number_lines;
    bool double_strike;
    const char* line;
    const char* written;  // as the text-mode spool file holds it
    int lines_added;
    int width = 132;
};

// The double strike stands where the listing line prints the same
// characters: after blanks as wide as its number, with its tabs expanded
// (to stops every 3 columns), and no further than its first output line.
const OutputRow kOutputRows[] = {
    {true, false, "main()", "\r\n", 1},
    {false, true, "static int\tcount(fp)", "static int  count\r", 0},
    {true, true, "int foo(a)", "\r\n        int foo\r", 1},
    {false, true, "(a, b)", "\r", 0},
    {true, true, "  long total (list)   /* sum */", "\r\n          long total \r", 1},
    {false, true, "\tint\tf(x)", "   int   f\r", 0},
    // Wrapped at the blank before the name, which the first line ends before.
    {false, true, "unsigned long averylongname(x)", "unsigned long\r", 0, 20},
    {true, true, "unsigned long averylongname(x)", "\r\n        unsigned\r", 1, 20},
    // A rejected line writes nothing.
    {true, true, "int foo(a);", "", 0},
};

TEST_F(HeaderTest, BlankLineAndOverprintOnAcceptance) {
    for (const OutputRow& row : kOutputRows) {
        SCOPED_TRACE(visible(row.line));
        reset_for_test();
        run_settings.number_lines = row.number_lines ? 1 : 0;
        run_settings.strike_mode = row.double_strike ? 3 : 1;
        run_settings.page_width = static_cast<int16_t>(row.width);
        run_settings.line_number = 1;
        page_state.lines_used = 55;
        page_state.page_number = 4;
        is_procedure_header(row.line);
        EXPECT_EQ(row.written, captured(&spool_stream)) << visible(captured(&spool_stream));
        // Counted, and no page break however full the page is.
        EXPECT_EQ(55 + row.lines_added, page_state.lines_used);
        EXPECT_EQ(4, page_state.page_number);
    }
}

TEST_F(HeaderTest, SameNameTwiceGivesTwoRowsWithOneId) {
    const char* lines[] = {"alpha(x)", "beta()", "int alpha(y, z)"};
    for (const char* line : lines) {
        ASSERT_EQ(1, is_procedure_header(line));
        enter_definition();
    }
    ASSERT_EQ(3, toc_table.count);
    EXPECT_EQ(1, toc_table.proc_id[0]);
    EXPECT_EQ(2, toc_table.proc_id[1]);
    EXPECT_EQ(1, toc_table.proc_id[2]);
    EXPECT_STREQ("int alpha(y, z)", toc_table.text[2]);
    EXPECT_EQ(2, proc_id_counter);
}

TEST_F(HeaderTest, RowBeyondTheTableEndsTheRun) {
    char line[16];
    for (int i = 0; i < kMaxTocRows; ++i) {
        std::snprintf(line, sizeof line, "p%04d(x)", i);
        ASSERT_EQ(1, is_procedure_header(line));
        enter_definition();
    }
    ASSERT_EQ(kMaxTocRows, toc_table.count);
    EXPECT_EQ(kMaxTocRows, current_proc_id);
    ASSERT_EQ(1, is_procedure_header("last(x)"));
    EXPECT_EXIT(enter_definition(), ::testing::ExitedWithCode(1), "^KEP: too many table of contents entries\n$");
}

struct NameStartRow {
    const char* text;
    int start;
};

const NameStartRow kNameStartRows[] = {
    {"main()", 0},
    {"int foo(a, b)", 4},
    {"char *strsave(s)", 6},
    {"char **split(s)", 6},  // only one "*" is passed over
    {"long total (list)", 5},
    {"char*foo(a)", 0},
    {"f(x)", 0},
    {"  foo(", 2},
    {"a *(x)", 3},       // one "*" passed over, landing on the "("
    {"a (x)", 0},        // back over the blank to a name at position 0
    {" (x)", 1},         // the blank before the "(" is passed over
    {"int ,(x)", 0},     // back over "," and the blank to "int"
    {"(x)(y)", 0},       // the "(" at position 0 is not examined
    {"(a, b)", 6},       // no further "(": the end of the text
    {"(abc", 4},
    {"count", 5},
    {"", 0},
    {"(", 1},
    {"((", 0},
    {"\n\tModule: x", 11},
};

TEST(FindNameStart, Table) {
    for (const NameStartRow& row : kNameStartRows) {
        EXPECT_EQ(row.start, find_name_start(row.text)) << visible(row.text);
    }
}

TEST(TrimSpaces, OnlyBlanksAtEitherEndInPlace) {
    struct {
        const char* text;
        const char* trimmed;
        size_t offset;  // where the result begins in the storage
    } rows[] = {
        {"", "", 0},         {"    ", "", 4},         {"abc", "abc", 0},  {"  a b  ", "a b", 2},
        {"\tx \t ", "\tx \t", 0}, {" return bar ", "return bar", 1},
    };
    for (const auto& row : rows) {
        char storage[32];
        std::strcpy(storage, row.text);
        char* result = trim_spaces(storage);
        EXPECT_STREQ(row.trimmed, result) << visible(row.text);
        EXPECT_EQ(storage + row.offset, result) << visible(row.text);
    }
}

}  // namespace
