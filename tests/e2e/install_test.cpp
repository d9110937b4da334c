// The install target: `cmake --install` into a fresh prefix puts the program
// in bin/ and its manual page in share/man/man1/, and the installed program
// runs: alone it prints its usage text, given the shipped examples it makes
// a listing and leaves nothing behind.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_support.h"

namespace {

using kep_test::RunResult;
using kep_test::RunRequest;
using kep_test::TempDir;

const std::string kBuildDir = KEP_BUILD_DIR;
const std::string kSourceDir = KEP_SOURCE_DIR;

// The cmake that configured this build, as its cache records it.
std::string cmake_command() {
    std::string cache;
    if (!kep_test::read_file(kBuildDir + "/CMakeCache.txt", &cache)) return {};
    const std::string key = "\nCMAKE_COMMAND:INTERNAL=";
    size_t at = cache.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return cache.substr(at, cache.find('\n', at) - at);
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string cmake = cmake_command();
        ASSERT_FALSE(cmake.empty()) << "no CMAKE_COMMAND in " << kBuildDir << "/CMakeCache.txt";
        RunRequest request;
        request.program = cmake;
        request.args = {"--install", kBuildDir, "--prefix", prefix_.path()};
        request.timeout_seconds = 120;
        RunResult r = kep_test::run(request);
        ASSERT_TRUE(r.exited && r.status == 0)
            << kep_test::describe_command(request) << ": " << r.describe() << "\n" << r.out << r.err;
    }

    std::string installed(const std::string& relative) const { return prefix_ / relative; }

    TempDir prefix_;
};

TEST_F(InstallTest, PutsTheProgramInBinAndTheManualInMan1) {
    const std::string program = installed("bin/kep");
    struct stat st {};
    ASSERT_EQ(stat(program.c_str(), &st), 0) << program << " is missing";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program << " is not executable";

    std::string page, source;
    ASSERT_TRUE(kep_test::read_file(installed("share/man/man1/kep.1"), &page));
    ASSERT_TRUE(kep_test::read_file(kSourceDir + "/kep.1", &source));
    EXPECT_TRUE(page == source) << "the installed kep.1 differs from the source tree's";
}

TEST_F(InstallTest, InstalledProgramAloneShowsItsUsage) {
    RunRequest request;
    request.program = installed("bin/kep");
    request.argv0 = "kep";
    RunResult r = kep_test::run(request);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // No banner first: the usage text is all there is.
    const std::string first = "\nUsage: KEP SWITCHES filename [...]\n";
    EXPECT_EQ(r.err.compare(0, first.size(), first), 0) << kep_test::visible(r.err);
    const std::string last = "every page of the listing, entire file can be up to 500 bytes.";
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << kep_test::visible(r.err);
}

TEST_F(InstallTest, InstalledProgramListsTheShippedExamples) {
    TempDir work;  // the spool file is made in the current directory
    RunRequest request;
    request.program = installed("bin/kep");
    request.argv0 = "kep";
    for (const std::string& name : kep_test::list_dir(kSourceDir + "/examples")) {
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0)
            request.args.push_back(kSourceDir + "/examples/" + name);
    }
    ASSERT_FALSE(request.args.empty()) << "no C files in examples/";
    request.cwd = work.path();
    RunResult r = kep_test::run(request);
    ASSERT_TRUE(r.exited) << r.describe();
    ASSERT_EQ(r.status, 0) << kep_test::visible(r.err);

    // The printer's initialisation code comes first, and the listing holds
    // every file's name in its page titles, with CR LF line ends.
    const std::string init = "\x1b(s16.67h0B\x1b&a10L";
    EXPECT_EQ(r.out.compare(0, init.size(), init), 0) << kep_test::visible(r.out.substr(0, 80));
    EXPECT_NE(r.out.find("TABLE of CONTENTS"), std::string::npos);
    EXPECT_NE(r.out.find("MODULE INTERACTION MAP"), std::string::npos);
    for (const std::string& file : request.args) EXPECT_NE(r.out.find(file), std::string::npos) << file;
    EXPECT_NE(r.out.find("\r\n"), std::string::npos);
    for (size_t at = r.out.find('\n'); at != std::string::npos; at = r.out.find('\n', at + 1)) {
        ASSERT_TRUE(at > 0 && r.out[at - 1] == '\r') << "a bare line feed at byte " << at;
    }
    EXPECT_TRUE(kep_test::list_dir(work.path()).empty()) << "the spool file was left behind";
}

#ifdef KEP_PDF_BINARY
TEST_F(InstallTest, PutsKepPdfAndItsManualBesideKep) {
    const std::string program = installed("bin/kep-pdf");
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program << " is missing or not executable";
    std::string page, source;
    ASSERT_TRUE(kep_test::read_file(installed("share/man/man1/kep-pdf.1"), &page));
    ASSERT_TRUE(kep_test::read_file(kSourceDir + "/kep-pdf.1", &source));
    EXPECT_TRUE(page == source) << "the installed kep-pdf.1 differs from the source tree's";

    RunRequest request;
    request.program = program;
    request.args = {"--version"};
    RunResult r = kep_test::run(request);
    EXPECT_TRUE(r.exited && r.status == 0) << r.describe();
    EXPECT_EQ(r.out, "kep-pdf 3.4\n");
}
#endif

}  // namespace
