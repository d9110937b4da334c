// The manual page: it lints clean with the formatters that are installed,
// and it documents every switch that the program's usage text offers.
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_support.h"

namespace {

using kep_test::RunResult;
using kep_test::RunRequest;

const std::string kManPage = std::string(KEP_SOURCE_DIR) + "/kep.1";

// The program's full path when it is on PATH, else empty.
std::string find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Runs a linter on the page; any message at all is a failure.
void expect_lints_clean(const std::string& linter, const std::vector<std::string>& args,
                        const std::string& page = kManPage) {
    std::string program = find_on_path(linter);
    if (program.empty()) GTEST_SKIP() << linter << " is not installed; the manual page was not linted with it";
    RunRequest request;
    request.program = program;
    request.args = args;
    request.args.push_back(page);
    RunResult r = kep_test::run(request);
    ASSERT_TRUE(r.exited) << kep_test::describe_command(request) << ": " << r.describe();
    EXPECT_EQ(r.status, 0) << kep_test::describe_command(request) << "\n" << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "") << kep_test::describe_command(request);
}

TEST(ManPage, LintsCleanWithGroff) {
    expect_lints_clean("groff", {"-man", "-ww", "-z"});
}

TEST(ManPage, LintsCleanWithMandoc) {
    expect_lints_clean("mandoc", {"-T", "lint"});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The switch letters of the usage text: its switch rows are 11 blanks, "-"
// and the letter.
std::set<char> usage_switch_letters() {
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    RunResult r = kep_test::run(request);
    EXPECT_TRUE(r.exited && r.status == 1) << r.describe();
    std::set<char> letters;
    const std::string row_start(11, ' ');
    for (const std::string& line : lines_of(r.err)) {
        if (line.size() > 12 && line.compare(0, 11, row_start) == 0 && line[11] == '-') letters.insert(line[12]);
    }
    return letters;
}

// The tags of the option list: the line after each .TP in the OPTIONS
// section, such as `.BI \-l " length"`.
std::vector<std::string> option_tags(const std::string& path = kManPage) {
    std::string page;
    if (!kep_test::read_file(path, &page)) return {};
    std::vector<std::string> lines = lines_of(page), tags;
    bool in_options = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, 4, ".SH ") == 0) in_options = lines[i] == ".SH OPTIONS";
        if (in_options && lines[i].compare(0, 3, ".TP") == 0 && i + 1 < lines.size()) tags.push_back(lines[i + 1]);
    }
    return tags;
}

// A tag documents the switch when it is a font macro whose first word is
// the switch itself: ".B \-c", ".BI \-@ responsefile", ".BI \-\-dpi= n".
bool documents(const std::string& tag, const std::string& option) {
    for (const char* macro : {".B ", ".BI ", ".BR "}) {
        std::string start = std::string(macro) + option;
        if (tag.compare(0, start.size(), start) != 0) continue;
        if (tag.size() == start.size() || tag[start.size()] == ' ' || tag[start.size()] == '=') return true;
    }
    return false;
}

TEST(ManPage, DocumentsEverySwitchOfTheUsageText) {
    std::set<char> letters = usage_switch_letters();
    for (char known : std::string("@acdhlnopqstwx")) {
        EXPECT_EQ(letters.count(known), 1u) << "-" << known << " is not in the usage text";
    }
    std::vector<std::string> tags = option_tags();
    ASSERT_FALSE(tags.empty()) << "no option list in the OPTIONS section of " << kManPage;
    auto documented = [&](const std::string& option) {
        for (const std::string& tag : tags) {
            if (documents(tag, option)) return true;
        }
        return false;
    };
    for (char letter : letters) {
        EXPECT_TRUE(documented(std::string("\\-") + letter)) << "-" << letter << " has no entry under OPTIONS";
    }
    EXPECT_TRUE(documented("\\-t\\-")) << "-t- has no entry under OPTIONS";
}

#ifdef KEP_PDF_BINARY
// kep-pdf's manual page, likewise: clean, and an entry for each option that
// its --help lists (rows of two blanks and a "-").
const std::string kPdfManPage = std::string(KEP_SOURCE_DIR) + "/kep-pdf.1";

TEST(ManPage, KepPdfLintsCleanWithGroff) {
    expect_lints_clean("groff", {"-man", "-ww", "-z"}, kPdfManPage);
}

TEST(ManPage, KepPdfLintsCleanWithMandoc) {
    expect_lints_clean("mandoc", {"-T", "lint"}, kPdfManPage);
}

TEST(ManPage, KepPdfDocumentsEveryOptionOfItsHelp) {
    RunRequest request;
    request.program = KEP_PDF_BINARY;
    request.args = {"--help"};
    RunResult r = kep_test::run(request);
    ASSERT_TRUE(r.exited && r.status == 0) << r.describe();
    std::vector<std::string> options;
    for (const std::string& line : lines_of(r.out)) {
        if (line.compare(0, 3, "  -") != 0) continue;
        options.push_back(line.substr(2, line.find_first_of(" =", 2) - 2));
    }
    EXPECT_GE(options.size(), 7u) << r.out;
    const std::vector<std::string> tags = option_tags(kPdfManPage);
    for (const std::string& option : options) {
        std::string escaped;
        for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        bool documented = false;
        for (const std::string& tag : tags) documented = documented || documents(tag, escaped);
        EXPECT_TRUE(documented) << option << " has no entry under OPTIONS in kep-pdf.1";
    }
}
#endif

}  // namespace
