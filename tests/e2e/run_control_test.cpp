// Whole runs whose setting the case directories can't express: standard
// output that takes no writes or stops taking them part way, a file size
// limit that cuts the spool file short, the spool file named as an input or
// taking standard output, a spool name held by a symbolic link or by an old
// file, and a current directory where no file can be made.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_bytes.h"
#include "run_support.h"

namespace {

using kep_test::Output;
using kep_test::RunResult;
using kep_test::RunRequest;
using kep_test::TempDir;

constexpr char kSpool[] = "KEP$.TMP";

// Standard error of a run over the one file a.c, up to its end.
std::string progress_of_a_c(bool sorted) {
    return kBanner + "\nReading File #  1 of   1: \" a.c \" Table Entries:    1  Cross Refs:    0" + "\n\n" +
           (sorted ? "\nSorting Table of Contents....." : "") + "\nLinking Cross References.....";
}

RunRequest kep_in(const TempDir& dir, std::vector<std::string> args) {
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    request.args = std::move(args);
    request.cwd = dir.path();
    return request;
}

std::string describe(const RunResult& result) {
    return result.describe() + "\n--- standard error:\n" + kep_test::visible(result.err);
}

TEST(RunControl, StandardOutputThatTakesNoWritesIsAWriteError) {
    struct Row {
        const char* what;
        Output out;
    };
    const Row outputs[] = {{"a full device", Output::to_file("/dev/full")}, {"closed", Output::none()}};
    const std::vector<std::string> arg_lists[] = {{"a.c"}, {"-t", "a.c"}, {"-t-", "a.c"}};
    for (const Row& row : outputs) {
        for (const std::vector<std::string>& args : arg_lists) {
            SCOPED_TRACE(std::string("standard output ") + row.what + ", first argument " + args[0]);
            TempDir dir;
            ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
            RunRequest request = kep_in(dir, args);
            request.out = row.out;
            RunResult result = kep_test::run(request);
            ASSERT_TRUE(result.exited) << describe(result);
            EXPECT_EQ(1, result.status);
            EXPECT_BYTES_EQ(progress_of_a_c(args[0] != "-t-") + "KEP: write error (1)\n", result.err);
            EXPECT_TRUE(kep_test::file_exists(dir / kSpool)) << "the spool file is left";
        }
    }
}

// kep, named "kep" as argv[0], run under a file size limit of `limit`
// bytes with SIGXFSZ ignored, so that the write that meets the limit fails
// instead of killing the process.
class SizeLimited {
public:
    SizeLimited() { EXPECT_EQ(0, symlink(KEP_BINARY, (bin_ / "kep").c_str())); }
    static bool available() { return access("/usr/bin/prlimit", X_OK) == 0; }

    RunRequest request(const TempDir& dir, long limit, const std::vector<std::string>& args) const {
        RunRequest request;
        request.program = "/bin/sh";
        request.argv0 = "sh";
        request.args = {"-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " kep \"$@\"", "sh"};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.env["PATH"] = bin_.path() + ":" + request.env["PATH"];
        request.cwd = dir.path();
        return request;
    }

private:
    TempDir bin_;
};

TEST(RunControl, AFileSizeLimitStopsTheSpoolOrTheCopyWithAMessage) {
    if (!SizeLimited::available()) GTEST_SKIP() << "no /usr/bin/prlimit";
    const SizeLimited limited;
    std::string source;
    for (int i = 0; i < 3000; ++i) source += "int v;\n";

    // The whole output, and where the copied listing begins in it.
    TempDir plain;
    ASSERT_TRUE(kep_test::write_file(plain / "big.c", source));
    RunResult whole = kep_test::run(kep_in(plain, {"big.c"}));
    ASSERT_TRUE(whole.exited && whole.status == 0) << describe(whole);
    const size_t listing = whole.out.rfind(kInit) + std::string(kInit).size();
    const long spool_size = static_cast<long>(whole.out.size() - listing);
    ASSERT_GT(spool_size, 8 * 1024) << "the listing must take several blocks";
    // A limit that the spool file keeps within but the copy meets, just
    // after a listing line.
    const size_t cut = whole.out.find("int v;\r\n", static_cast<size_t>(spool_size)) + 8;
    ASSERT_LT(cut, whole.out.size());
    const std::string reading = kBanner + "\nReading File #  1 of   1: \" big.c \" Table Entries:    1  Cross Refs:    0";

    {
        SCOPED_TRACE("limit one byte below the spool file's size");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "big.c", source));
        RunRequest request = limited.request(dir, spool_size - 1, {"big.c"});
        request.out = Output::to_file(dir / "out");
        RunResult result = kep_test::run(request);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(1, result.status);
        EXPECT_BYTES_EQ(reading + "\nKEP: Can't write temp file!\n", result.err);
        std::string out;
        ASSERT_TRUE(kep_test::read_file(dir / "out", &out));
        EXPECT_EQ(0u, out.size()) << "a listing cut short is never copied";
        EXPECT_FALSE(kep_test::file_exists(dir / kSpool)) << "nor kept";
    }
    {
        SCOPED_TRACE("limit part way through the copy");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "big.c", source));
        RunRequest request = limited.request(dir, static_cast<long>(cut), {"big.c"});
        request.out = Output::to_file(dir / "out");
        RunResult result = kep_test::run(request);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(1, result.status);
        EXPECT_BYTES_EQ(reading + "\n\n\nSorting Table of Contents.....\nLinking Cross References....." +
                            "KEP: write error (1)\n",
                        result.err);
        std::string out;
        ASSERT_TRUE(kep_test::read_file(dir / "out", &out));
        // What went out before the failure stays, exactly as far as the limit.
        EXPECT_BYTES_EQ(kep_test::normalise_dates(whole.out.substr(0, cut)), kep_test::normalise_dates(out));
        EXPECT_TRUE(kep_test::file_exists(dir / kSpool)) << "the spool file is left";
    }
}

TEST(RunControl, ASymbolicLinkAsSpoolNameIsNeverFollowed) {
    for (bool target_exists : {true, false}) {
        SCOPED_TRACE(target_exists ? "link to a file" : "dangling link");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        if (target_exists) {
            ASSERT_TRUE(kep_test::write_file(dir / "target", "precious\n"));
        }
        ASSERT_EQ(0, symlink("target", (dir / kSpool).c_str()));
        RunResult result = kep_test::run(kep_in(dir, {"a.c"}));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(1, result.status);
        EXPECT_BYTES_EQ(kBanner + "KEP: Can't open temp file!\n", result.err);
        EXPECT_BYTES_EQ("", result.out);

        char link[64] = {};
        EXPECT_EQ(6, readlink((dir / kSpool).c_str(), link, sizeof link - 1)) << "the link is left as it was";
        EXPECT_STREQ("target", link);
        if (target_exists) {
            std::string content;
            ASSERT_TRUE(kep_test::read_file(dir / "target", &content));
            EXPECT_BYTES_EQ("precious\n", content);
        } else {
            EXPECT_FALSE(kep_test::file_exists(dir / "target")) << "no file is made through the link";
        }
    }
}

// Read while it is written, or written while it is copied, the spool file
// would grow without end; the limit only keeps a fault from filling the disk.
TEST(RunControl, TheSpoolFileIsNeverItsOwnInputOrOutput) {
    if (!SizeLimited::available()) GTEST_SKIP() << "no /usr/bin/prlimit";
    const SizeLimited limited;
    const long limit = 1 << 20;
    const std::string reading_a = kBanner + "\nReading File #  1 of   2: \" a.c \" Table Entries:    1  Cross Refs:    0";
    TempDir twin_dir;
    ASSERT_TRUE(kep_test::write_file(twin_dir / "a.c", "int a;\n"));
    const RunResult twin = kep_test::run(kep_in(twin_dir, {"a.c", "missing.c"}));

    for (const char* input : {kSpool, "alias.c"}) {
        SCOPED_TRACE(std::string("input ") + input);
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        ASSERT_EQ(0, symlink(kSpool, (dir / "alias.c").c_str()));
        RunResult result = kep_test::run(limited.request(dir, limit, {"a.c", input}));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(0, result.status);
        EXPECT_BYTES_EQ(reading_a + "KEP: Can't open file \"" + input + "\"\n\n\n" +
                            "\nSorting Table of Contents.....\nLinking Cross References.....",
                        result.err);
        EXPECT_BYTES_EQ(kep_test::normalise_dates(twin.out), kep_test::normalise_dates(result.out));
        EXPECT_FALSE(kep_test::file_exists(dir / kSpool));
    }
    {
        SCOPED_TRACE("standard output to the spool file");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        RunRequest request = limited.request(dir, limit, {"a.c"});
        request.out = Output::to_file(dir / kSpool);
        RunResult result = kep_test::run(request);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(1, result.status);
        EXPECT_BYTES_EQ(kBanner + "KEP: Can't open temp file!\n", result.err);
        std::string out;
        ASSERT_TRUE(kep_test::read_file(dir / kSpool, &out));
        EXPECT_BYTES_EQ("", out);
    }
}

TEST(RunControl, AnOldSpoolFileIsReplacedAndDeleted) {
    TempDir fresh, used;
    for (const TempDir* dir : {&fresh, &used}) ASSERT_TRUE(kep_test::write_file(*dir / "a.c", "int a;\n"));
    ASSERT_TRUE(kep_test::write_file(used / kSpool, std::string(5000, 'S')));  // longer than the new listing
    RunResult expected = kep_test::run(kep_in(fresh, {"a.c"}));
    RunResult result = kep_test::run(kep_in(used, {"a.c"}));
    ASSERT_TRUE(result.exited && result.status == 0) << describe(result);
    EXPECT_BYTES_EQ(kep_test::normalise_dates(expected.out), kep_test::normalise_dates(result.out));
    EXPECT_BYTES_EQ(progress_of_a_c(true), result.err);
    EXPECT_FALSE(kep_test::file_exists(used / kSpool));
}

TEST(RunControl, NoSpoolFileInAnUnwritableDirectory) {
    TempDir sources, locked;
    ASSERT_TRUE(kep_test::write_file(sources / "a.c", "int a;\n"));
    ASSERT_EQ(0, chmod(locked.path().c_str(), 0555));
    // Whoever may write anyway (root) still can't make a file in /proc.
    const bool lock_holds = access(locked.path().c_str(), W_OK) != 0;
    for (const std::string& cwd : {std::string("/proc"), locked.path()}) {
        if (cwd == locked.path() && !lock_holds) {
            std::cout << "[ skipped  ] a mode 0555 directory: this user may write there anyway\n";
            continue;
        }
        SCOPED_TRACE("current directory " + cwd);
        RunRequest request = kep_in(sources, {sources / "a.c"});
        request.cwd = cwd;
        RunResult result = kep_test::run(request);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(1, result.status);
        EXPECT_BYTES_EQ(kBanner + "KEP: Can't open temp file!\n", result.err);
        EXPECT_BYTES_EQ("", result.out);
    }
    EXPECT_EQ(std::vector<std::string>{}, kep_test::list_dir(locked.path()));
}

}  // namespace
