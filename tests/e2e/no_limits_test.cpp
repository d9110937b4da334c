// Runs with --no-limits past every table limit: more than 400 files (named
// one by one, matched by -a, listed by -@ with lines longer than a read of
// the default reader), more than 1024 table-of-contents rows and 6143 call
// records; and ids, counts and file indexes past 32767, where 16 bits would
// wrap.  The fixtures are made here, in the test's own directory.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_support.h"

namespace {

using kep_test::RunRequest;
using kep_test::RunResult;
using kep_test::TempDir;

RunResult run_kep(const TempDir& dir, const std::vector<std::string>& args) {
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    request.args = args;
    request.cwd = dir.path();
    request.timeout_seconds = 300;
    RunResult result = kep_test::run(request);
    result.out = kep_test::normalise_dates(result.out);
    EXPECT_TRUE(result.exited && result.status == 0) << result.describe() << "\n" << result.err.substr(0, 2000);
    EXPECT_FALSE(kep_test::file_exists(dir / "KEP$.TMP")) << "a spool file left behind";
    return result;
}

std::string name_of(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.c", i);
    return name;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The text from the first `from` to the next `to` after it (or the end).
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    size_t begin = text.find(from);
    if (begin == std::string::npos) return "";
    size_t end = text.find(to, begin + from.size());
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}


// 451 files of three procedures, each calling the first procedure of the
// next file five times (the last file's call the first file's): 1804 rows
// and 6765 calls.  The last file's name is 106 characters long.
TEST(NoLimits, PastEveryLimitAnyWayTheFilesAreNamed) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 450; ++i) files.push_back(name_of(i));
    files.push_back("f449_" + std::string(99, 'x') + ".c");
    const int count = static_cast<int>(files.size());
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int p = 0; p < 3; ++p) {
            // Defined last to first, so that the table of contents has sorting to do.
            text += "p" + std::to_string(i) + "_" + std::to_string(2 - p) + "(x)\n{\n";
            for (int c = 0; c < 5; ++c) text += "\tx = p" + std::to_string((i + 1) % count) + "_0(x);\n";
            text += "}\n";
        }
        ASSERT_TRUE(kep_test::write_file(dir / files[static_cast<size_t>(i)], text));
    }
    // The response file: a name behind 150 blanks, a name before 200
    // characters more, a line ending in CR LF, and the long name; and a
    // line of 200 blanks, without a name.
    std::string list = std::string(200, ' ') + "\n";
    for (int i = 0; i < count; ++i) {
        const std::string& name = files[static_cast<size_t>(i)];
        if (i % 3 == 0) list += std::string(150, ' ') + name + "\n";
        else if (i % 3 == 1) list += name + "  " + std::string(200, '#') + "\n";
        else list += "  " + name + "\r\n";
    }
    ASSERT_TRUE(kep_test::write_file(dir / "list", list));

    std::vector<std::string> named = {"--no-limits"};
    named.insert(named.end(), files.begin(), files.end());
    const RunResult by_name = run_kep(dir, named);
    const RunResult matched = run_kep(dir, {"-af*.c", "--no-limits"});
    const RunResult listed = run_kep(dir, {"--no-limits", "-@list"});
    EXPECT_TRUE(by_name.out == matched.out) << "-a gives another listing than the names";
    EXPECT_TRUE(by_name.out == listed.out) << "-@ gives another listing than the names";
    EXPECT_EQ(by_name.err, matched.err) << "-a says more than the names";
    EXPECT_EQ(by_name.err, listed.err);

    const std::string& err = by_name.err;
    EXPECT_TRUE(holds(err, "\nReading File #451 of 451: \" " + files.back() + " \" Table Entries: 1804  Cross Refs: 6765"))
        << err.substr(err.size() - 300);
    const std::string& out = by_name.out;
    // Every file is listed, each module row and procedure row is in the
    // table of contents, sorted under its module.
    // (in the table of contents and in both procedure maps)
    EXPECT_EQ(size_t{3}, occurrences(out, "\tModule: \x1b(s5h3B" + files[400] + "\x1b(s16.67h0B"));
    const size_t last_module = out.find("\tModule: \x1b(s5h3B" + files.back());
    ASSERT_NE(std::string::npos, last_module);
    const size_t first_row = out.find("p450_0(x)", last_module);
    EXPECT_LT(first_row, out.find("p450_1(x)", last_module));
    EXPECT_LT(out.find("p450_1(x)", last_module), out.find("p450_2(x)", last_module));
    // The module maps link every file to the next, the last to the first,
    // both ways; the procedure maps show the calls of rows past 1024.
    EXPECT_TRUE(holds(out, "          f449.c              " + files.back().substr(0, 19) + " \r\n"));
    EXPECT_TRUE(holds(out, "          " + files.back().substr(0, 19) + " f000.c              \r\n"));
    EXPECT_TRUE(holds(out, "          f000.c              " + files.back().substr(0, 19) + " \r\n"));
    EXPECT_TRUE(holds(out, "          p449_2              p450_0              \r\n"));
    EXPECT_TRUE(holds(out, "          p450_0              p0_0                \r\n"));
    EXPECT_TRUE(holds(out, "          p0_0                p450_2              p450_1              p450_0              \r\n"));
}

// Past 32767 of each kind: 33000 procedures with 33000 calls in one file;
// one file listed 32768 times, every entry calling into the first, whose
// module map counts 65536 lines on its page, where 16 bits would come back
// to an empty page and leave out the page eject before the next map.
TEST(NoLimits, CountsPast32767) {
    {
        SCOPED_TRACE("33000 procedures and calls");
        TempDir dir;
        std::string text;
        char line[64];
        for (int i = 0; i < 33000; ++i) {
            std::snprintf(line, sizeof line, "p%05d()\n{\n\tp%05d();\n}\n", i, (i + 1) % 33000);
            text += line;
        }
        ASSERT_TRUE(kep_test::write_file(dir / "many.c", text));
        const RunResult result = run_kep(dir, {"--no-limits", "-t", "many.c"});
        EXPECT_TRUE(holds(result.err, "\" many.c \" Table Entries: 33001  Cross Refs: 33000\n"))
            << result.err.substr(0, 400);
        EXPECT_TRUE(holds(result.out, "\r\n                    p32999() ...................................."));
        // Procedures 32768 and beyond, in both maps.
        EXPECT_TRUE(holds(result.out, "          p32767              p32768              \r\n"));
        EXPECT_TRUE(holds(result.out, "          p32768              p32767              \r\n"));
        EXPECT_TRUE(holds(result.out, "          p32999              p00000              \r\n"));
        EXPECT_TRUE(holds(result.out, "          p00000              p32999              \r\n"));
    }
    {
        SCOPED_TRACE("one file listed 32768 times");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "d.c", "d()\n{\n\td();\n}\n"));
        std::string list;
        for (int i = 0; i < 32768; ++i) list += "d.c\n";
        ASSERT_TRUE(kep_test::write_file(dir / "list", list));
        const RunResult result = run_kep(dir, {"--no-limits", "-t", "-@list"});
        EXPECT_TRUE(holds(result.err, "\nReading File #32768 of 32768: \" d.c \" Table Entries: 65536  Cross Refs: 32768\n"))
            << result.err.substr(result.err.size() - 400);
        // Every entry uses the first, which all 32768 use.
        const std::string uses = section(result.out, "Uses These Modules:", "Is Used by These Modules:");
        EXPECT_EQ(size_t{32768}, occurrences(uses, "          d.c                 d.c                 \r\n\r\n"));
        EXPECT_TRUE(holds(uses, "d.c                 \r\n\r\n\x1b&l0H\r\n\x1b(s5h3BMODULE INTERACTION MAP"))
            << "no page eject after the first module map";
        const std::string users = section(result.out, "Is Used by These Modules:", "PROCEDURE CROSS");
        EXPECT_EQ(size_t{32769}, occurrences(users, "d.c                 ")) << "the entry line and its 32768 users";
    }
}

// 65536 open braces bring a 16-bit depth back to 0, so that a line that
// deep is offered to the header test and taken for a procedure; without the
// limits the depth counts on and it stays inside the body.
TEST(NoLimits, TheBraceDepthDoesNotWrap) {
    TempDir dir;
    const std::string braces(65536, '{');
    ASSERT_TRUE(kep_test::write_file(dir / "deep.c", "f()\n" + braces + "\ng(y)\n" + std::string(65536, '}') + "\n"));
    const std::string within = run_kep(dir, {"-t", "deep.c"}).out;
    EXPECT_TRUE(holds(within, "\r\n                    f() ....")) << "the table's own rows: f()";
    EXPECT_TRUE(holds(within, "\r\n                    g(y) ....")) << "16 bits, as the limits assume";
    const std::string lifted = run_kep(dir, {"--no-limits", "-t", "deep.c"}).out;
    EXPECT_TRUE(holds(lifted, "\r\n                    f() ...."));
    EXPECT_FALSE(holds(lifted, "g(y) ....")) << "a line 65536 braces deep taken for a procedure";
}

}  // namespace
