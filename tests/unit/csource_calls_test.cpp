// The call-site scanner: candidate names, comments, strings and character
// constants passed over, the keyword filter and the call table's limit.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csource.h"
#include "reports.h"
#include "test_support.h"

namespace {

void scan_line(const char* line) { scan_calls(line, std::strlen(line)); }

using Names = std::vector<std::string>;

class CallsTest : public ::testing::Test {
protected:
    // As after the header "main()" of the first file.
    void SetUp() override {
        reset_for_test();
        ASSERT_EQ(1, is_procedure_header("main()"));
        register_procedure();
    }

    // The callee names recorded by scanning the lines, in order.
    static Names scan(std::initializer_list<const char*> lines) {
        int first = call_table.count;
        for (const char* line : lines) scan_line(line);
        Names names;
        for (int i = first; i < call_table.count; ++i) names.emplace_back(call_table.records[i].callee_name);
        return names;
    }
};

struct ScanRow {
    const char* line;
    Names recorded;
};

const ScanRow kScanRows[] = {
    {"x = a * foo(b);", {"foo"}},
    {"return bar(x);", {"return bar"}},
    {"return (bar(x));", {"bar"}},
    {"while (foo(x)) {", {"foo"}},
    {"if (ch == '(') put(ch);", {"put"}},
    {"p->next = make(a.b(1));", {"make", "b"}},
    {"(*fp)(x);", {}},
    {"IF(x);", {"IF"}},
    {"x = a / foo(b);", {"a  foo"}},
    {"int foo(int);", {"int foo"}},
    {"\tcount(list);", {"count"}},
    {"/* foo(x) */ y = bar(z);", {"bar"}},
    {"/* a */*p = get(x);", {"get"}},
    // Characters that neither extend nor empty the candidate.
    {"a#b$c@d\\e`f{g}h~i(x)", {"abcdefghi"}},
    {"a\x01" "b\rc\x7F" "d(x)", {"abcd"}},
    {"caf\xC3\xA9" "s(x)", {"cafs"}},
    {"\xE9t\xE9(x)", {"t"}},
    // Tab and line feed empty it.
    {"a\tb(x)", {"b"}},
    {"a\nb(x)", {"b"}},
    // Literals are passed over without touching the candidate.
    {"s = \"f(x)\" g(y);", {"g"}},
    {"puts(\"a \\\" b(c)\"); d(e);", {"puts", "d"}},
    {"a'('b(x)", {"ab"}},
    {"a\"s\"b(x)", {"ab"}},  // nor does a string's text join it
    {"c = '\\''; g(x);", {"g"}},
    {"c = ''; g(x);", {"g"}},
    {"x = 'a; f(y);", {}},  // an unterminated constant ends the line
    // A comment end empties it; a "*" right after "*/" opens nothing.
    {"a/*c*/b(x)", {"b"}},
    {"a\"s\"/*c*/b(x)", {"b"}},  // what stood before a string as well
    {"a/*c*/*b(x)", {"b"}},
    {"/**/f(x)", {"f"}},
    {"/*/ f(x) */ g(y)", {"g"}},
    {"foo (x)", {"foo"}},
    {"  (x)", {}},
    {"f(g(h(1)))", {"f", "g", "h"}},
};

TEST_F(CallsTest, ScanTable) {
    for (const ScanRow& row : kScanRows) {
        scan_in_comment = false;
        scan_in_string = false;
        EXPECT_EQ(row.recorded, scan({row.line})) << visible(row.line);
        EXPECT_FALSE(scan_in_comment) << visible(row.line);
        EXPECT_FALSE(scan_in_string) << visible(row.line);
    }
}

TEST_F(CallsTest, EveryOperatorEmptiesTheCandidate) {
    for (char op : std::string("!%&)*+,-.:;<=>?[]^|")) {
        std::string line = std::string("a") + op + "b(x)";
        EXPECT_EQ(Names{"b"}, scan({line.c_str()})) << line;
    }
}

TEST_F(CallsTest, CommentsAndStringsCarryAcrossLines) {
    EXPECT_EQ((Names{"f"}), scan({"f(x); /* g(y)"}));
    EXPECT_TRUE(scan_in_comment);
    EXPECT_EQ((Names{}), scan({"  h(z) still inside"}));
    EXPECT_EQ((Names{"k"}), scan({"h(z) */ k(w);"}));
    EXPECT_FALSE(scan_in_comment);

    EXPECT_EQ((Names{}), scan({"s = \"abc f(x)"}));
    EXPECT_TRUE(scan_in_string);
    EXPECT_EQ((Names{"h"}), scan({"g(y) \\\" e(f)\" h(z);"}));
    EXPECT_FALSE(scan_in_string);

    // The candidate starts empty on every line.
    EXPECT_EQ((Names{"b"}), scan({"a", "b(x)"}));
}

TEST_F(CallsTest, RecordHoldsFileAndCaller) {
    file_list.current = 3;
    ASSERT_EQ(1, is_procedure_header("second(a)"));
    register_procedure();
    scan_line("  x = fetch (a) ;");
    ASSERT_EQ(1, call_table.count);
    EXPECT_EQ(3, call_table.records[0].file_index);
    EXPECT_EQ(2, call_table.records[0].caller_id);
    EXPECT_STREQ("fetch", call_table.records[0].callee_name);
}

TEST_F(CallsTest, NothingRecordedBeforeTheFirstHeader) {
    release_memory(current_proc_name);
    current_proc_name = nullptr;
    EXPECT_EQ(Names{}, scan({"int table[] = { size(1), f(2) };"}));
    EXPECT_EQ(0, call_table.count);
}

TEST_F(CallsTest, LongNameRunIsKeptWhole) {
    std::string name(250, 'n');
    std::string line = "\t" + name + "(1);";
    ASSERT_EQ(255u, line.size());
    EXPECT_EQ(Names{name}, scan({line.c_str()}));
    std::string run(255, 'r');
    EXPECT_EQ(Names{}, scan({run.c_str()}));
}

TEST_F(CallsTest, TableHoldsAtMost6143Records) {
    for (int i = 0; i < kMaxCallRecords - 1; ++i) scan_line("f(x);");
    ASSERT_EQ(kMaxCallRecords - 1, call_table.count);
    scan_line("last(x); dropped(y); /* open");
    EXPECT_EQ(kMaxCallRecords, call_table.count);
    EXPECT_STREQ("last", call_table.records[kMaxCallRecords - 1].callee_name);
    // Further calls are dropped without a word, whatever the lines hold.
    for (const char* line : {"*/ g(z); \"", "h(1); /* i(2) */ j(3);", "\" k(4)"}) scan_line(line);
    EXPECT_EQ(kMaxCallRecords, call_table.count);
    EXPECT_STREQ("last", call_table.records[kMaxCallRecords - 1].callee_name);
}

TEST_F(CallsTest, TheLimitIsTheOneTheRunsRecordHolds) {
    run_limits.max_call_records = 2;
    EXPECT_EQ((Names{"a", "b"}), scan({"a(1); b(2); c(3);", "d(4);"}));
}

TEST_F(CallsTest, KeywordsAreNotCalls) {
    // The 39 words written out, not taken from the table, so that a word
    // misspelt or lost in the table is caught.
    const char* const words[] = {
        "auto",     "break",    "case",   "cdecl",    "char",    "const",     "continue", "default",
        "do",       "double",   "else",   "enum",     "extern",  "far",       "float",    "for",
        "fortran",  "goto",     "huge",   "if",       "int",     "interrupt", "long",     "near",
        "pascal",   "register", "return", "short",    "signed",  "sizeof",    "static",   "struct",
        "switch",   "typedef",  "union",  "unsigned", "void",    "volatile",  "while",
    };
    ASSERT_EQ(39, kKeywordCount);
    for (const char* word : words) {
        std::string line = std::string(word) + " (x); " + word + "(y);";
        EXPECT_EQ(Names{}, scan({line.c_str()})) << word;
    }
    // Case matters, and near misses on either side of each probe are names.
    EXPECT_EQ((Names{"IF", "If", "While", "in", "ints", "auto_", "a", "zzz", "do2", "sizeof x", "_if"}),
              scan({"IF(a); If(b); While(c); in(d); ints(e); auto_(f); a(g); zzz(h); do2(i); sizeof x(j); _if(k);"}));
}

TEST(CompareKeyword, TrimsBothSidesThenComparesBytes) {
    struct {
        const char* candidate;
        const char* word;
        int sign;
    } rows[] = {
        {"if", "if", 0},          {"  if  ", "if", 0},     {"if", " if ", 0},     {"i", "if", -1},
        {"ig", "if", 1},          {"IF", "if", -1},        {"return bar", "return", 1},
        {"", "auto", -1},         {"   ", "", 0},          {"\xE9", "while", 1},  {"int", "interrupt", -1},
        {"unsigned", "union", 1}, {"\tif", "if", -1},
    };
    for (const auto& row : rows) {
        int c = compare_keyword(row.candidate, row.word);
        int sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
        EXPECT_EQ(row.sign, sign) << "[" << row.candidate << "] [" << row.word << "]";
    }
}

}  // namespace
