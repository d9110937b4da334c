// One test per directory under tests/cases: the program runs in a fresh
// working directory on the case's files, arguments, standard input and
// environment, and its standard output, standard error, exit status (and
// console output, and the entries it leaves behind) are compared byte for
// byte with the case's expected.* files.  tests/cases/README.md describes a
// case directory.
//
// Each case runs twice: as it stands (Golden), and with --no-limits added
// (NoLimits), which must give the same bytes unless the case passes a
// table limit.
//
// KEP_UPDATE_GOLDEN=1 writes the actual results into the expected.* files
// instead of comparing (each such test then reports itself as skipped).
// KEP_KEEP_WORKDIR=1 leaves every working directory in place and names it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_support.h"

namespace {

using kep_test::RunResult;
using kep_test::RunRequest;

// The stamp of every file and directory copied from a case's files/:
// 1991-08-15 14:30:10 UTC, which the program (with TZ=UTC) shows as
// 08-15-91 02:30 pm.
const std::time_t kCaseFileTime = kep_test::utc_time(1991, 8, 15, 14, 30, 10);

// A setup script that ends with this status skips the case (for example a
// case about file permissions run as root).
constexpr int kSetupSkip = 77;

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool env_flag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string(value) == "1";
}

bool valid_case_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Every directory in the cases folder, read when the tests are listed.
std::vector<std::string> case_names() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(KEP_CASES_DIR)) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && is_directory(std::string(KEP_CASES_DIR) + "/" + name))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The file's lines: split at line feeds, a final line feed ending the last line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line of `args`: \t tab, \\ backslash, \xNN a byte; a line that is
// just \e is an empty argument.  Anything else after a backslash, and an
// empty line, is an error.
std::optional<std::string> decode_arg(const std::string& line, std::string* error) {
    if (line == "\\e") return std::string();
    if (line.empty()) {
        *error = "an empty line (write \\e for an empty argument)";
        return std::nullopt;
    }
    std::string arg;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            arg += line[i];
            continue;
        }
        char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (next == 't') {
            arg += '\t';
            ++i;
        } else if (next == '\\') {
            arg += '\\';
            ++i;
        } else if (next == 'x' && i + 3 < line.size() && hex_value(line[i + 2]) >= 0 &&
                   hex_value(line[i + 3]) >= 0) {
            arg += static_cast<char>(hex_value(line[i + 2]) * 16 + hex_value(line[i + 3]));
            i += 3;
        } else {
            *error = "a bad escape in [" + kep_test::visible(line) + "]";
            return std::nullopt;
        }
    }
    if (arg.find('\0') != std::string::npos) {
        *error = "\\x00 in [" + kep_test::visible(line) + "]: an argument can't hold a NUL byte";
        return std::nullopt;
    }
    return arg;
}

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Gives `when` to every entry below `dir` last changed between `from` and
// `to` (the time the setup script ran), so that what a setup script makes
// carries the same stamp as the copied files unless it set one of its own.
// Entries that can't be reached are left as they are.
void restamp_recent(const std::string& dir, std::time_t from, std::time_t to, std::time_t when) {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(handle)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(handle);
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) restamp_recent(path, from, to, when);
        if (st.st_mtime < from || st.st_mtime > to) continue;
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

// A byte comparison named by its golden file.
void expect_bytes(const std::string& golden, const std::string& expected, const std::string& actual) {
    ::testing::AssertionResult same = kep_test::bytes_equal(golden.c_str(), "actual", expected, actual);
    if (!same) ADD_FAILURE() << same.message();
}

class Case : public ::testing::TestWithParam<std::string> {
protected:
    std::string dir() const { return std::string(KEP_CASES_DIR) + "/" + GetParam(); }
    std::string file(const std::string& name) const { return dir() + "/" + name; }
    bool has(const std::string& name) const { return kep_test::file_exists(file(name)); }
    std::string read(const std::string& name) const {
        std::string bytes;
        kep_test::read_file(file(name), &bytes);
        return bytes;
    }
    // Runs the case, with --no-limits first among its arguments when
    // no_limits, and compares it with its expected files.
    void check(bool no_limits);
};

void Case::check(bool no_limits) {
    ASSERT_TRUE(valid_case_name(GetParam()))
        << "case directory names use only A-Z, a-z, 0-9 and _: " << kep_test::visible(GetParam());
    const bool update = env_flag("KEP_UPDATE_GOLDEN");
    if (update && no_limits) GTEST_SKIP() << "KEP_UPDATE_GOLDEN=1: only the cases as they stand write goldens";

    RunRequest request;
    request.argv0 = "kep";
    if (has("binary")) {
        const std::string word = trim(read("binary"));
        ASSERT_EQ(word, "seamed") << file("binary") << ": the only word allowed is \"seamed\"";
        request.program = KEP_SEAMED_BINARY;
    } else {
        request.program = KEP_BINARY;
    }
    if (no_limits) request.args.push_back("--no-limits");
    if (has("args")) {
        for (const std::string& line : split_lines(read("args"))) {
            std::string error;
            std::optional<std::string> arg = decode_arg(line, &error);
            ASSERT_TRUE(arg) << file("args") << ": " << error;
            request.args.push_back(*arg);
        }
    }
    if (has("env")) {
        for (const std::string& line : split_lines(read("env"))) {
            if (line.empty()) continue;
            size_t equals = line.find('=');
            ASSERT_TRUE(equals != std::string::npos && equals > 0)
                << file("env") << ": not KEY=VALUE: [" << kep_test::visible(line) << "]";
            request.env[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    request.in = has("stdin") ? kep_test::Input::from_bytes(read("stdin")) : kep_test::Input::null();
    if (has("console")) request.console = read("console");
    ASSERT_TRUE(request.console || !has("expected.console"))
        << "expected.console without console: the program only gets a console when the case types on one";

    kep_test::TempDir work;
    if (env_flag("KEP_KEEP_WORKDIR")) {
        work.keep();
        std::cout << "[ workdir  ] " << GetParam() << ": " << work.path() << std::endl;
    }
    request.cwd = work.path();
    if (is_directory(file("files"))) {
        ASSERT_TRUE(kep_test::copy_tree(file("files"), work.path()));
        ASSERT_TRUE(kep_test::set_tree_mtime(work.path(), kCaseFileTime));
    }

    if (has("setup")) {
        RunRequest setup;
        setup.program = "/bin/sh";
        setup.argv0 = "sh";
        setup.args = {file("setup")};
        setup.env = request.env;
        setup.env["KEP_SOURCE_DIR"] = KEP_SOURCE_DIR;
        setup.env["KEP_BUILD_DIR"] = KEP_BUILD_DIR;
        setup.env["KEP_CASE_DIR"] = dir();
        setup.env["KEP_CASE_MTIME"] = std::to_string(static_cast<long long>(kCaseFileTime));
        setup.cwd = work.path();
        const std::time_t started = std::time(nullptr);
        const RunResult done = kep_test::run(setup);
        restamp_recent(work.path(), started - 1, std::time(nullptr) + 1, kCaseFileTime);
        if (done.exited && done.status == kSetupSkip) GTEST_SKIP() << "setup: " << done.err << done.out;
        ASSERT_TRUE(done.exited && done.status == 0)
            << "the setup script failed: " << done.describe() << "\n--- its standard output:\n"
            << done.out << "\n--- its standard error:\n" << done.err;
    }

    const std::vector<std::string> before = kep_test::list_dir(work.path());
    const RunResult result = kep_test::run(request);
    SCOPED_TRACE(kep_test::describe_command(request));
    ASSERT_TRUE(result.started) << result.describe();
    std::vector<std::string> left_behind;
    for (const std::string& name : kep_test::list_dir(work.path()))
        if (!std::binary_search(before.begin(), before.end(), name)) left_behind.push_back(name);
    const std::string out = kep_test::normalise_dates(result.out);
    const std::string err = kep_test::normalise_dates(result.err);
    const std::string console = kep_test::normalise_dates(result.console);

    if (update) {
        ASSERT_TRUE(result.exited) << "no goldens written: the program " << result.describe()
                                   << "\n--- standard error:\n" << result.err;
        std::vector<std::string> changed;
        auto put = [&](const std::string& name, const std::string& bytes) {
            std::string old;
            if (has(name) && kep_test::read_file(file(name), &old) && old == bytes) return;
            kep_test::write_file(file(name), bytes);
            changed.push_back(name);
        };
        put("expected.stdout", out);
        put("expected.stderr", err);
        put("expected.status", std::to_string(result.status) + "\n");
        if (!left_behind.empty()) {
            put("expected.files", join_lines(left_behind));
        } else if (has("expected.files")) {
            std::remove(file("expected.files").c_str());
            changed.push_back("expected.files (removed)");
        }
        if (request.console) put("expected.console", console);
        std::ostringstream names;
        for (const std::string& name : changed) names << " " << name;
        std::cerr << "\n*** KEP_UPDATE_GOLDEN=1: case " << GetParam() << " NOT COMPARED; "
                  << (changed.empty() ? std::string("its goldens already matched") : "rewrote" + names.str())
                  << "\n*** check every rewritten byte against what the program must do before committing\n\n";
        GTEST_SKIP() << "KEP_UPDATE_GOLDEN=1: goldens written, not compared:"
                     << (changed.empty() ? std::string(" none changed") : names.str());
    }

    EXPECT_FALSE(result.timed_out) << result.describe();
    EXPECT_TRUE(result.exited) << "the program " << result.describe() << "\n--- standard error:\n"
                               << kep_test::visible(result.err);
    for (const char* name : {"expected.stdout", "expected.stderr", "expected.status"})
        ASSERT_TRUE(has(name)) << file(name) << " is missing (KEP_UPDATE_GOLDEN=1 writes it)";
    const std::string status_text = trim(read("expected.status"));
    ASSERT_TRUE(!status_text.empty() && status_text.size() <= 3 &&
                std::all_of(status_text.begin(), status_text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                std::stoi(status_text) <= 255)
        << file("expected.status") << ": not a status from 0 to 255: [" << kep_test::visible(status_text) << "]";
    if (result.exited) {
        EXPECT_EQ(std::stoi(status_text), result.status) << "exit status";
    }
    expect_bytes("expected.stderr", read("expected.stderr"), err);
    expect_bytes("expected.stdout", read("expected.stdout"), out);
    if (request.console) expect_bytes("expected.console", has("expected.console") ? read("expected.console") : "", console);
    std::vector<std::string> expected_files;
    if (has("expected.files")) {
        for (const std::string& line : split_lines(read("expected.files")))
            if (!line.empty()) expected_files.push_back(line);
        std::sort(expected_files.begin(), expected_files.end());
    }
    EXPECT_EQ(expected_files, left_behind) << "entries left in the working directory";
}

TEST_P(Case, Golden) {
    check(false);
}

// The cases that --no-limits changes, each for its reason.  Every other
// case must give the same bytes with it: a run within the limits is the
// same run without them, its memory requests included (the seamed cases
// make the Nth fail).
const std::map<std::string, std::string> kChangedByNoLimits = {
    {"csource_many_calls", "7000 calls: past the 6143 call records"},
    {"csource_toc_full_same_name", "2000 definitions: past the 1024 table of contents rows"},
    {"lists_response_long_lines", "a response-file line of 100 characters: past 79 a read"},
    {"lists_response_over_400_names", "a response file of more than 400 names"},
    {"lists_wildcard_401_keeps_first_400", "a pattern matching 401 files"},
    {"lists_wildcard_exactly_400", "400 matches fill a list of 400, which without the limit is not full"},
    {"reports_limits_overflow", "the 1025th table of contents row, and calls past 6143"},
    {"too_many_files", "401 file names"},
    {"usage_no_arguments", "with an argument it is no longer a run without arguments"},
};

TEST_P(Case, NoLimits) {
    auto changed = kChangedByNoLimits.find(GetParam());
    if (changed != kChangedByNoLimits.end()) GTEST_SKIP() << "--no-limits changes this case: " << changed->second;
    check(true);
}

TEST(CaseList, EveryCaseLeftOutOfNoLimitsExists) {
    const std::vector<std::string> names = case_names();
    for (const auto& entry : kChangedByNoLimits)
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), entry.first)) << "no case " << entry.first;
}

std::string case_test_name(const ::testing::TestParamInfo<std::string>& info) {
    // An invalid name still gets a test, which fails and names the directory.
    if (valid_case_name(info.param)) return info.param;
    return "invalid_name_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, Case, ::testing::ValuesIn(case_names()), case_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Case);

}  // namespace
