// Every input fixture of the test suite, damaged: cut short at evenly
// spaced offsets, and with one byte inserted or deleted at seeded
// positions (the bytes that steer the program: NUL, line ends, tab,
// braces, parentheses, comment and string characters, Ctrl-Z, 0xFF).
// Whatever the damage, a C source file is still a valid input, so every
// run must end normally: by itself, with status 0, with no sanitizer
// report and nothing left behind.  The one other ending a damaged fixture
// may legitimately reach is the table-of-contents limit (status 1, with
// its message, the spool file left).
//
// The fixtures are read when the tests run: every file under
// tests/cases/*/files/ and under examples/, identical contents once.
// Each run takes the next of a few switch sets, so the damage also meets
// numbering, wrapping, the procedure spacing, section mode and the header
// file.  A failure names the fixture, the damage and the switches, enough
// to rebuild the input by hand.
//
// Time: about 2 ms a run in the plain build, several times that under the
// sanitizers.  The runs are bounded: at most 200 cuts per fixture and 3000
// in all, spread evenly over the fixtures, and 1000 one-byte changes.  A
// sanitized program (told from its binary, which then holds the
// sanitizer's entry points) gets a quarter of each, as CI runs the whole
// suite once more under the sanitizers.  KEP_DAMAGE_SCALE=N multiplies
// every figure by N, for a deeper search by hand.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_support.h"

namespace {

using kep_test::RunResult;
using kep_test::RunRequest;

constexpr int kCutsPerFixture = 200;
constexpr int kCutsInAll = 3000;
constexpr int kOneByteChanges = 1000;
constexpr int kSanitizedShare = 4;          // a sanitized build runs 1 in 4
constexpr size_t kLargestFixture = 1 << 20;  // larger files are not damaged
constexpr uint32_t kSeed = 20240611;

struct Fixture {
    std::string path;  // where it came from, for the failure message
    std::string bytes;
};

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files below dir, in name order, links not followed.
void gather(const std::string& dir, std::vector<std::string>* paths) {
    for (const std::string& name : kep_test::list_dir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) gather(path, paths);
        if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kLargestFixture) paths->push_back(path);
    }
}

std::vector<Fixture> fixtures() {
    std::vector<std::string> paths;
    for (const std::string& name : kep_test::list_dir(KEP_CASES_DIR)) {
        const std::string files = std::string(KEP_CASES_DIR) + "/" + name + "/files";
        if (is_directory(files)) gather(files, &paths);
    }
    gather(std::string(KEP_SOURCE_DIR) + "/examples", &paths);
    std::vector<Fixture> all;
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        std::string bytes;
        if (!kep_test::read_file(path, &bytes) || !seen.insert(bytes).second) continue;
        all.push_back({path, bytes});
    }
    return all;
}

// A sanitized program carries the sanitizer's entry points by name.
bool program_is_sanitized() {
    static const bool sanitized = [] {
        std::string program;
        if (!kep_test::read_file(KEP_BINARY, &program)) return false;
        return program.find("__asan_init") != std::string::npos ||
               program.find("__ubsan_handle_") != std::string::npos;
    }();
    return sanitized;
}

int budget(int runs) {
    const char* scale = std::getenv("KEP_DAMAGE_SCALE");
    if (scale != nullptr && std::atoi(scale) > 0) runs *= std::atoi(scale);
    return program_is_sanitized() ? std::max(1, runs / kSanitizedShare) : runs;
}

// Every set ends normally on any C source; the damaged file is input.c.
const std::vector<std::vector<std::string>> kSwitchSets = {
    {},
    {"-n", "-x", "-d"},
    {"-w40", "-x", "-o", "-s"},
    {"-c", "-t-", "-q3", "-l20"},
    {"-hinput.c", "-p0", "-t"},
};

class Damage : public ::testing::Test {
protected:
    // Runs kep on the damaged bytes; what went wrong, or empty.
    std::string run_on(const std::string& bytes, int run_index) {
        const std::string input = work_ / "input.c";
        if (!kep_test::write_file(input, bytes)) return "can't write the input";
        RunRequest request;
        request.program = KEP_BINARY;
        request.argv0 = "kep";
        request.args = kSwitchSets[static_cast<size_t>(run_index) % kSwitchSets.size()];
        request.args.push_back("input.c");
        request.cwd = work_.path();
        request.timeout_seconds = 20;
        const RunResult r = kep_test::run(request);
        std::string switches;
        for (const std::string& arg : request.args) switches += " " + arg;

        std::string problem;
        if (!r.started || r.timed_out || !r.exited) {
            problem = r.describe();
        } else if (r.err.find("ERROR: AddressSanitizer") != std::string::npos ||
                   r.err.find("runtime error:") != std::string::npos) {
            problem = "a sanitizer report";
        } else if (r.status == 1 && ends_with(r.err, "KEP: too many table of contents entries\n")) {
            std::remove((work_ / "KEP$.TMP").c_str());
        } else if (r.status != 0) {
            problem = "exit status " + std::to_string(r.status);
        }
        const std::vector<std::string> left = kep_test::list_dir(work_.path());
        if (problem.empty() && left != std::vector<std::string>{"input.c"}) problem = "entries left behind";
        if (problem.empty()) return "";
        return problem + "\n  kep" + switches + "\n--- standard error:\n" + kep_test::visible(r.err.substr(0, 4000));
    }

    static bool ends_with(const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    kep_test::TempDir work_;
    std::vector<Fixture> fixtures_ = fixtures();
};

TEST_F(Damage, CutShortAnywhere) {
    ASSERT_FALSE(fixtures_.empty()) << "no fixtures under tests/cases/*/files or examples";
    const int in_all = budget(kCutsInAll);
    const int per_fixture =
        std::max(1, std::min(budget(kCutsPerFixture), in_all / static_cast<int>(fixtures_.size())));
    int runs = 0, failures = 0;
    for (const Fixture& fixture : fixtures_) {
        const size_t size = fixture.bytes.size();
        const size_t cuts = std::min(static_cast<size_t>(per_fixture), size);
        for (size_t j = 0; j < cuts; ++j) {
            const size_t length = j * size / cuts;  // 0, then evenly up to the last byte
            const std::string problem = run_on(fixture.bytes.substr(0, length), runs++);
            if (problem.empty()) continue;
            ADD_FAILURE() << fixture.path << " cut to its first " << length << " bytes: " << problem;
            if (++failures == 10) FAIL() << "stopped after 10 failures";
        }
    }
    std::printf("[ damage   ] %d cut-short runs over %zu fixtures\n", runs, fixtures_.size());
}

TEST_F(Damage, OneByteInsertedOrDeleted) {
    ASSERT_FALSE(fixtures_.empty()) << "no fixtures under tests/cases/*/files or examples";
    static const char kBytes[] = {'\0', '\n', '\r', '\t', '{', '}', '(', ')', '/', '*', '"', '\'', '\\', '\x1a',
                                  '\xff'};
    std::mt19937 rng(kSeed);  // its sequence is fixed by the standard
    const int changes = budget(kOneByteChanges);
    int failures = 0;
    for (int i = 0; i < changes; ++i) {
        const Fixture& fixture = fixtures_[rng() % fixtures_.size()];
        std::string bytes = fixture.bytes;
        const bool insert = bytes.empty() || rng() % 2 == 0;
        const size_t at = rng() % (bytes.size() + (insert ? 1 : 0));
        const char byte = kBytes[rng() % sizeof kBytes];
        std::string change;
        if (insert) {
            bytes.insert(at, 1, byte);
            change = "with " + kep_test::visible(std::string(1, byte)) + " inserted at offset " + std::to_string(at);
        } else {
            change = "with the byte at offset " + std::to_string(at) + " (" +
                     kep_test::visible(bytes.substr(at, 1)) + ") deleted";
            bytes.erase(at, 1);
        }
        const std::string problem = run_on(bytes, i);
        if (problem.empty()) continue;
        ADD_FAILURE() << fixture.path << " " << change << ": " << problem;
        if (++failures == 10) FAIL() << "stopped after 10 failures";
    }
    std::printf("[ damage   ] %d one-byte changes over %zu fixtures\n", changes, fixtures_.size());
}

}  // namespace
