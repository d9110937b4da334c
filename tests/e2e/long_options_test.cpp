// The long options as a whole run sees them: --help and --version, unknown
// ones, their order among themselves and among the switches, --printer=
// given twice, and a long option where a switch wants its value.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_bytes.h"
#include "run_support.h"

namespace {

using kep_test::RunRequest;
using kep_test::RunResult;
using kep_test::TempDir;

using Args = std::vector<std::string>;

constexpr char kSource[] = "int main(argc, argv)\n{\n    helper(argc);\n}\nhelper(n)\n{\n}\n";

std::string golden(const std::string& name) {
    std::string bytes;
    kep_test::read_file(std::string(KEP_CASES_DIR) + "/" + name, &bytes);
    return bytes;
}

// The usage text, as a run without arguments writes it.
const std::string& usage() {
    static const std::string text = golden("usage_no_arguments/expected.stderr");
    return text;
}

// What --help and --version write, as their golden cases hold it.
const std::string& help_text() {
    static const std::string text = golden("usage_help/expected.stdout");
    return text;
}

const std::string& version_text() {
    static const std::string text = golden("usage_version/expected.stdout");
    return text;
}

// kep over a.c in a fresh directory, the date in its output normalised.
RunResult run_kep(const Args& args, const std::string& in = "") {
    TempDir dir;
    EXPECT_TRUE(kep_test::write_file(dir / "a.c", kSource));
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    request.args = args;
    request.cwd = dir.path();
    request.in = kep_test::Input::from_bytes(in);
    RunResult result = kep_test::run(request);
    result.out = kep_test::normalise_dates(result.out);
    result.err = kep_test::normalise_dates(result.err);
    EXPECT_TRUE(result.exited) << result.describe();
    EXPECT_FALSE(kep_test::file_exists(dir / "KEP$.TMP")) << "a spool file left behind";
    return result;
}

std::string describe(const Args& args) {
    std::string text = "kep";
    for (const std::string& arg : args) text += " [" + arg + "]";
    return text;
}

// Runs that end in the first pass, with their exact output.
TEST(LongOptions, HelpVersionAndUnknownOnesEndTheRunFirstComeFirst) {
    const std::string& help = help_text();
    const std::string& version = version_text();
    const std::string bad = kBanner + usage();
    ASSERT_EQ(0u, help.find(usage())) << "--help begins with the usage text";
    ASSERT_EQ("kep 3.4\n", version);
    struct Row {
        Args args;
        int status;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {{"--help"}, 0, help, ""},
        {{"--version"}, 0, version, ""},
        {{"a.c", "-l", "--help", "-b"}, 0, help, ""},  // before any switch acts, wherever it stands
        {{"--help", "--version"}, 0, help, ""},
        {{"--version", "--help"}, 0, version, ""},
        {{"--version", "--bogus"}, 0, version, ""},
        {{"--no-limits", "--printer=text", "--version"}, 0, version, ""},
        {{"--bogus", "--help"}, 1, "", bad},
        {{"--"}, 1, "", bad},
        {{"a.c", "--"}, 1, "", bad},
        {{"--", "--version"}, 1, "", bad},  // "--" alone is an unknown one, and first
        {{"--printer="}, 1, "", bad},
        {{"--printer=deskjet", "--help"}, 1, "", bad},
        {{"--printer=text", "--printer=TEXT"}, 1, "", bad},
        {{"--printer"}, 1, "", bad},
        {{"--printerXtext", "a.c"}, 1, "", bad},  // the "=" is part of the option's name
        {{"--no-limits=1"}, 1, "", bad},
        {{"--HELP"}, 1, "", bad},
        {{"-@missing", "--bogus"}, 1, "", bad},  // not the response file's message
        {{"a.c", "a.c", "--bogus"}, 1, "", bad},
        // A long option is never a switch's value, which then is missing.
        {{"-l", "--no-limits", "20", "a.c"}, 1, "", bad},
        {{"a.c", "-w", "--printer=text"}, 1, "", bad},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(row.args));
        RunResult result = run_kep(row.args);
        EXPECT_EQ(row.status, result.status);
        EXPECT_BYTES_EQ(row.out, result.out);
        EXPECT_BYTES_EQ(row.err, result.err);
    }
}

// Long options that let the run go on are passed over by the switches'
// pass: the run is the one the other arguments make, with what they set.
TEST(LongOptions, OthersLeaveTheRunToTheRestOfTheArguments) {
    struct Row {
        Args args;
        Args same_as;
        std::string in;
    };
    const Row rows[] = {
        {{"--printer=text", "--printer=epson", "a.c"}, {"--printer=epson", "a.c"}, ""},  // the last counts
        {{"--printer=epson", "a.c", "--printer=pcl"}, {"a.c"}, ""},
        {{"--no-limits", "-n", "a.c"}, {"-n", "a.c"}, ""},
        {{"--no-limits"}, {"-"}, "f(x)\n{\n}\n"},  // never a file name: standard input is read
        {{"-l", "20", "--printer=pcl", "a.c"}, {"-l", "20", "a.c"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(row.args) + " against " + describe(row.same_as));
        RunResult result = run_kep(row.args, row.in);
        RunResult expected = run_kep(row.same_as, row.in);
        EXPECT_EQ(0, result.status);
        EXPECT_BYTES_EQ(expected.out, result.out);
        EXPECT_BYTES_EQ(expected.err, result.err);
    }
}

TEST(LongOptions, HelpOnAStandardOutputThatTakesNoWritesIsAWriteError) {
    TempDir dir;
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    request.args = {"--help"};
    request.cwd = dir.path();
    request.out = kep_test::Output::to_file("/dev/full");
    RunResult result = kep_test::run(request);
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(1, result.status);
    EXPECT_BYTES_EQ("KEP: write error (1)\n", result.err);
}

}  // namespace
