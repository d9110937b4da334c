// The table of contents: the sort of procedure rows within their modules,
// and the printed table with its row layout and its page breaks.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "csource.h"
#include "page.h"
#include "reports.h"
#include "output_bytes.h"
#include "test_support.h"

namespace {

// The unnumbered header of every page of the table: the title is too long
// for any filler tab.
std::string toc_header() {
    return crlf("\n" + kWide + "TABLE of CONTENTS" + kBody + "\nSat Aug 31 14:05:09 1991\n");
}

std::string module_text(const std::string& name, int page) {
    char page_text[64];
    std::snprintf(page_text, sizeof page_text, "  Page %4d  (08-15-91  02:30 pm)\n", page);
    return "\n\tModule: " + kWide + name + kBody + "\t\t\t\t\t" + page_text;
}

void add_row(const std::string& text, int page = 0, int proc_id = 0) {
    TocTable& toc = toc_table;
    toc.text[toc.count] = dup_string(text.c_str());
    toc.page[toc.count] = static_cast<PageNumber>(page);
    toc.proc_id[toc.count] = static_cast<ProcId>(proc_id);
    toc.key_start[toc.count] = text[0] == '\n' ? 0 : find_name_start(text.c_str());  // as the rows' adders set it
    toc.count = static_cast<TocIndex>(toc.count + 1);
}

void add_module(const std::string& name, int page = 1) {
    add_row(module_text(name, page));
}

std::vector<std::string> row_texts() {
    std::vector<std::string> texts;
    for (int i = 0; i < toc_table.count; ++i) texts.push_back(toc_table.text[i]);
    return texts;
}

std::string print_and_capture() {
    print_toc();
    return captured(&stdout_stream);
}

class TocTest : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(); }
};

// ------------------------------------------------------------- row layout

struct RowCase {
    std::string text;
    int page;
    int blanks;  // before the text
    int dots;    // after the text and its blank
};

TEST_F(TocTest, ProcedureRowsPutTheNameInColumn20AndLeadersThroughColumn68) {
    const std::string name = "int name";
    const RowCase cases[] = {
        {"int main(argc, argv)", 3, 16, 32},               // name at 4: text in columns 16-35
        {"static unsigned lo name()", 12, 1, 42},          // name at 19
        {"static unsigned lon name()", 7, 0, 42},          // name at 20: stays where it is
        {"static unsigned long int name(a)", 7, 0, 36},    // name at 25
        {"f()", -2, 20, 45},                               // name at 0; a page is printed as it is
        {name + std::string(40, 'x') + "(x)", 1, 16, 1},   // blanks and text 67
        {name + std::string(41, 'x') + "(x)", 1, 16, 0},   // 68: no dots, two blanks
        {name + std::string(42, 'x') + "(x)", 100, 16, 0}, // 69
    };
    for (const RowCase& c : cases) {
        reset_for_test();
        add_module("A.C");
        add_row(c.text, c.page, 1);
        const std::string number = std::to_string(c.page);
        const std::string line =
            std::string(c.blanks, ' ') + c.text + " " + std::string(c.dots, '.') + " " + number;
        if (c.blanks + c.text.size() <= 68) {
            EXPECT_EQ(70u, line.size() - number.size()) << c.text;
        }
        const std::string expected = kInit + toc_header() + crlf(module_text("A.C", 1)) + crlf(line + "\n") + kFormFeed;
        EXPECT_EQ(visible(expected), visible(print_and_capture())) << c.text;
    }
}

TEST_F(TocTest, WholeTableIsInitHeaderRowsAndFormFeed) {
    add_module("MAIN.C", 3);
    add_row("int main(argc, argv)", 3, 1);
    add_module("UTIL.C", 5);
    std::string expected = kInit + toc_header() + crlf(module_text("MAIN.C", 3)) +
                           crlf("                int main(argc, argv) ................................ 3\n") +
                           crlf(module_text("UTIL.C", 5)) + kFormFeed;
    EXPECT_EQ(visible(expected), visible(print_and_capture()));
    EXPECT_EQ("", captured(&spool_stream));
    EXPECT_STREQ("TABLE of CONTENTS", page_state.title);
    EXPECT_EQ(-1, page_state.page_number);
}

TEST_F(TocTest, EmptyTableWritesNothingAnywhere) {
    ::testing::internal::CaptureStderr();
    print_toc();
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ("", captured(&stdout_stream));
    EXPECT_EQ("", captured(&spool_stream));
    EXPECT_EQ(&spool_stream, current_output);
    EXPECT_EQ(1, page_state.page_number);
}

TEST_F(TocTest, CodesDisabledStillWriteInitButNoFormFeed) {
    run_settings.codes_enabled = 0;
    add_module("A.C");
    std::string expected = kInit + crlf("\n\t\t\t\t\t\t\nSat Aug 31 14:05:09 1991\n") + crlf(module_text("A.C", 1));
    EXPECT_EQ(visible(expected), visible(print_and_capture()));
}

// ------------------------------------------------------------------ sort

TEST_F(TocTest, SortOrdersKeysFromTheNameOnIgnoringCaseAsUnsignedBytes) {
    struct Pair {
        const char* first;
        const char* second;
    };
    const Pair pairs[] = {
        {"int alpha2(y)", "int Beta(x)"},        // case ignored
        {"foo(char *s)", "foo(int n)"},          // the parameters are part of the key
        {"void _init()", "int Apple()"},         // "_" is below the letters, upper case too
        {"void _init()", "int apple()"},
        {"int 2nd()", "void _init()"},           // digits are below "_"
        {"unsigned long aa()", "char zz()"},     // the key begins at the name, not the type
        {"int f(", "int f(x)"},                  // a key that ends first is the smaller
        {"int zed()", "int \xE9t\xE9()"},        // bytes above 127 compare as unsigned
        {"int Name_()", "int namea()"},          // "_" below "a" after folding
        {"int long_name_a()", "int LONG_NAME_B()"},  // alike in the first eight bytes
        {"int abcdefg(", "int ABCDEFG()"},       // alike in eight bytes, then one ends
        {"int abcdefg(x)", "int abcdefgh()"},
    };
    for (const Pair& p : pairs) {
        reset_for_test();
        add_module("A.C");
        add_row(p.second, 20, 2);
        add_row(p.first, 10, 1);
        sort_toc();
        ASSERT_EQ(3, toc_table.count);
        EXPECT_STREQ(p.first, toc_table.text[1]) << p.first << " / " << p.second;
        // All three columns move together.
        EXPECT_EQ(10, toc_table.page[1]);
        EXPECT_EQ(1, toc_table.proc_id[1]);
        EXPECT_STREQ(p.second, toc_table.text[2]);
        EXPECT_EQ(20, toc_table.page[2]);
        EXPECT_EQ(2, toc_table.proc_id[2]);
    }
}

TEST_F(TocTest, SortKeepsEqualKeysInOrderAndRowsUnderTheirModule) {
    add_module("ONE.C");
    add_row("int b()", 1, 1);
    add_row("int A(x)", 2, 2);
    add_row("int c()", 3, 3);
    add_row("long a(x)", 4, 4);  // the same key as "A(x)"
    add_row("int a()", 5, 5);
    add_module("TWO.C");
    add_row("int b()", 6, 6);
    add_row("int a()", 7, 7);
    add_module("THREE.C");
    add_row("int zz()", 8, 8);
    add_module("FOUR.C");
    add_row("int aa()", 9, 9);
    ::testing::internal::CaptureStderr();
    sort_toc();
    EXPECT_EQ("\nSorting Table of Contents.....", ::testing::internal::GetCapturedStderr());
    const std::vector<std::string> expected = {
        module_text("ONE.C", 1), "int a()", "int A(x)", "long a(x)", "int b()", "int c()",
        module_text("TWO.C", 1), "int a()", "int b()",
        module_text("THREE.C", 1), "int zz()",
        module_text("FOUR.C", 1), "int aa()",
    };
    EXPECT_EQ(expected, row_texts());
    const int pages[] = {0, 5, 2, 4, 1, 3, 0, 7, 6, 0, 8, 0, 9};
    for (int i = 0; i < toc_table.count; ++i) {
        EXPECT_EQ(pages[i], toc_table.page[i]) << "row " << i;
        EXPECT_EQ(pages[i], toc_table.proc_id[i]) << "row " << i;
    }
}

// The sort must leave the rows as passes of adjacent exchanges do: random
// tables with equal keys, keys alike but for case, empty modules, rows
// before the first module row, and tables past the default size.
TEST_F(TocTest, SortGivesTheOrderOfExchangePasses) {
    using Row = std::tuple<std::string, int, int>;  // text, page, proc_id
    std::mt19937 random(1991);
    const char* const types[] = {"", "int ", "static char *", "long  "};
    const char* const names[] = {"a", "A", "b", "_x", "ab", "aB", "Ab", "b2", "\xE9",
                                 // names alike in their first eight bytes, or more
                                 "ab_cdefg", "AB_CDEFGH", "ab_cdefgh", "ab_cdefgh_i", "ab_cdefgI"};
    const unsigned name_count = sizeof names / sizeof names[0];
    const char* const params[] = {"()", "(x)", "(X)", "(int n)", "("};
    for (int table = 0; table < 40; ++table) {
        SCOPED_TRACE("table " + std::to_string(table));
        reset_for_test();
        run_limits.max_toc_rows = kNoLimit;
        const int rows = table < 36 ? static_cast<int>(random() % 60) : 2500;
        std::vector<Row> model;
        for (int i = 0; i < rows; ++i) {
            std::string text;
            if (random() % (table < 38 ? 8 : 400) == 0) {
                text = "\n\tModule: m" + std::to_string(i);
            } else {
                text = std::string(types[random() % 4]) + names[random() % name_count] + params[random() % 5];
            }
            const bool module = text[0] == '\n';
            model.emplace_back(text, module ? 0 : i + 1, module ? 0 : 1000 + i);
            TocIndex row = add_procedure_row(text.c_str(), static_cast<PageNumber>(std::get<1>(model.back())));
            toc_table.proc_id[row] = std::get<2>(model.back());
        }
        for (bool exchanged = true; exchanged;) {
            exchanged = false;
            for (size_t i = 0; i + 1 < model.size(); ++i) {
                const std::string& a = std::get<0>(model[i]);
                const std::string& b = std::get<0>(model[i + 1]);
                if (a[0] == '\n' || b[0] == '\n') continue;
                if (compare_ignoring_case(a.c_str() + find_name_start(a.c_str()), b.c_str() + find_name_start(b.c_str())) > 0) {
                    std::swap(model[i], model[i + 1]);
                    exchanged = true;
                }
            }
        }
        ::testing::internal::CaptureStderr();
        sort_toc();
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(rows, toc_table.count);
        for (int i = 0; i < rows; ++i) {
            ASSERT_EQ(model[static_cast<size_t>(i)],
                      Row(toc_table.text[i], toc_table.page[i], toc_table.proc_id[i]))
                << "row " << i;
        }
    }
}

TEST_F(TocTest, PrintSortsUnlessSortByNameIsCleared) {
    add_module("A.C");
    add_row("int b()", 1, 1);
    add_row("int a()", 2, 2);
    ::testing::internal::CaptureStderr();
    print_toc();
    EXPECT_EQ("\nSorting Table of Contents.....", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ((std::vector<std::string>{module_text("A.C", 1), "int a()", "int b()"}), row_texts());

    reset_for_test();
    run_settings.sort_by_name = 0;
    add_module("A.C");
    add_row("int b()", 1, 1);
    add_row("int a()", 2, 2);
    ::testing::internal::CaptureStderr();
    std::string out = print_and_capture();
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ((std::vector<std::string>{module_text("A.C", 1), "int b()", "int a()"}), row_texts());
    EXPECT_LT(out.find("int b()"), out.find("int a()"));
}

// ----------------------------------------------------------------- pages

// Procedure rows "int p000()", "int p001()", ... in order.
std::string proc_text(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "int p%03d()", n);
    return text;
}

std::string proc_line(int n) {
    return crlf(std::string(16, ' ') + proc_text(n) + " " + std::string(68 - 16 - 10, '.') + " 1\n");
}

TEST_F(TocTest, ModuleRowNeedsRoomForItselfAndThreeMoreLines) {
    // Header 3 + module 2 + procedures: a module row met at 51 counted lines
    // stays on the page, one met at 52 goes to the next.
    for (int procs : {46, 47}) {
        reset_for_test();
        add_module("A.C");
        for (int i = 0; i < procs; ++i) add_row(proc_text(i), 1, i + 1);
        add_module("B.C");
        add_row(proc_text(procs), 1, procs + 1);
        std::string expected = kInit + toc_header() + crlf(module_text("A.C", 1));
        for (int i = 0; i < procs; ++i) expected += proc_line(i);
        if (procs == 47) expected += kFormFeed + toc_header();
        expected += crlf(module_text("B.C", 1)) + proc_line(procs) + kFormFeed;
        EXPECT_EQ(visible(expected), visible(print_and_capture())) << procs << " procedure rows";
    }
}

TEST_F(TocTest, ProcedureRowCountsItselfBeforeItsPageTestAndNotAgainAfterIt) {
    // Header 3 + module 2 + 51 rows = 56: the 52nd row goes to the next page
    // uncounted, so that page holds its header, that row and 53 more.
    add_module("A.C");
    const int rows = 51 + 54 + 1;
    for (int i = 0; i < rows; ++i) add_row(proc_text(i), 1, i + 1);
    std::string expected = kInit + toc_header() + crlf(module_text("A.C", 1));
    for (int i = 0; i < rows; ++i) {
        if (i == 51 || i == 51 + 54) expected += kFormFeed + toc_header();
        expected += proc_line(i);
    }
    expected += kFormFeed;
    EXPECT_EQ(visible(expected), visible(print_and_capture()));
}

TEST_F(TocTest, HeaderFileLinesCountOnEveryPage) {
    // A 2-line header text makes every header count 5.
    std::strcpy(page_state.header_text, "one\ntwo\n");
    page_state.header_lines = 2;
    add_module("A.C");
    for (int i = 0; i < 50; ++i) add_row(proc_text(i), 1, i + 1);
    std::string header = toc_header() + crlf("one\ntwo\n");
    std::string expected = kInit + header + crlf(module_text("A.C", 1));
    for (int i = 0; i < 50; ++i) {
        if (i == 49) expected += kFormFeed + header;
        expected += proc_line(i);
    }
    expected += kFormFeed;
    EXPECT_EQ(visible(expected), visible(print_and_capture()));
}

}  // namespace
