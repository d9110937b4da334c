// Whole runs whose setting the case directories can't express: standard
// output that takes no writes, stops taking them part way or is set not to
// block, a file size limit that cuts the spool file short, the spool file
// named as an input or taking standard output, a spool name held by a
// symbolic link or by an old file, a current directory where no file can
// be made; and the spool file beside other runs and other users: runs at
// once in one directory, a run that waits for the spool file's lock, spool
// files that are not this user's to take, the spool file's mode, and the
// signals that end a run midway.
#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output_bytes.h"
#include "run_support.h"

namespace {

using kep_test::Input;
using kep_test::LiveRun;
using kep_test::Output;
using kep_test::RunResult;
using kep_test::RunRequest;
using kep_test::TempDir;

constexpr char kSpool[] = "KEP$.TMP";
const std::string kWaiting = "KEP: waiting for another run in this directory to finish with KEP$.TMP\n";
constexpr char kFixedTime[] = "2026-12-22 17:45:05";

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

// The listing reaches standard output byte for byte whatever it is: the
// kernel copies it to a file, sends it into a pipe, and refuses a terminal
// and a file opened for appending, which then get it by read and write.
TEST(RunControl, TheListingReachesEveryKindOfStandardOutputWhole) {
    std::string source;
    for (int i = 0; i < 50000; ++i) source += "int v;\n";
    TempDir piped;
    ASSERT_TRUE(kep_test::write_file(piped / "a.c", source));
    const RunResult expected = kep_test::run(kep_in(piped, {"a.c"}));
    ASSERT_TRUE(expected.exited && expected.status == 0) << describe(expected);
    ASSERT_GT(expected.out.size(), 3u << 17) << "the listing must take several blocks of the copy";

    const std::string earlier = "what the file held before\n";
    enum class Kind { file, appended, terminal };
    for (Kind kind : {Kind::file, Kind::appended, Kind::terminal}) {
        SCOPED_TRACE(kind == Kind::file ? "a file" : kind == Kind::appended ? "a file opened for appending" : "a terminal");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", source));
        RunRequest request = kep_in(dir, {"a.c"});
        if (kind == Kind::file) {
            request.out = Output::to_file(dir / "out");
        } else if (kind == Kind::appended) {
            ASSERT_TRUE(kep_test::write_file(dir / "out", earlier));
            request.program = "/bin/sh";
            request.argv0 = "sh";
            request.args = {"-c", "exec \"$0\" a.c >> out", KEP_BINARY};
        } else {
            request.console = "";
            request.out = Output::terminal();
        }
        RunResult result = kep_test::run(request);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(0, result.status);
        std::string out = result.console;
        if (kind != Kind::terminal) {
            ASSERT_TRUE(kep_test::read_file(dir / "out", &out));
        }
        if (kind == Kind::appended) {
            ASSERT_EQ(0u, out.compare(0, earlier.size(), earlier));
            out.erase(0, earlier.size());
        }
        EXPECT_EQ(kep_test::normalise_dates(expected.out), kep_test::normalise_dates(out));
        EXPECT_BYTES_EQ(kep_test::normalise_dates(expected.err), kep_test::normalise_dates(result.err));
    }
}

// Standard output set not to block, as a descriptor that kep shares with
// another program may be, takes the listing whole: while the pipe is full
// the run waits for its reader instead of failing with a write error.
// The request run as it is, then with one of its outputs set not to block
// and read only after a pause, by when the program has filled its pipe
// (it must write more than `at_least` bytes there): the bytes are the same.
void expect_the_same_read_late(RunRequest request, Output RunRequest::*output, std::string RunResult::*bytes,
                               size_t at_least) {
    const RunResult expected = kep_test::run(request);
    ASSERT_TRUE(expected.exited && expected.status == 0) << describe(expected);
    ASSERT_GT((expected.*bytes).size(), at_least) << "the output must fill the pipe";

    request.*output = Output::capture_late(0.3);
    const RunResult result = kep_test::run(request);
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(0, result.status) << describe(result);
    ASSERT_EQ((expected.*bytes).size(), (result.*bytes).size());
    EXPECT_TRUE(kep_test::normalise_dates(expected.*bytes) == kep_test::normalise_dates(result.*bytes));
}

TEST(RunControl, AStandardOutputSetNotToBlockTakesTheListingWhole) {
    std::string source;
    for (int i = 0; i < 50000; ++i) source += "int v;\n";
    TempDir dir;
    ASSERT_TRUE(kep_test::write_file(dir / "a.c", source));
    expect_the_same_read_late(kep_in(dir, {"a.c"}), &RunRequest::out, &RunResult::out, 1u << 18);
}

// Standard error and standard input can be shared and set not to block
// in the same way.  The messages wait for room (here more of them than the
// pipe holds: 400 progress lines of long names); standard input is read to
// its end, and not taken to have ended while nothing has come yet.
TEST(RunControl, StandardErrorAndInputSetNotToBlockLoseNothing) {
    {
        SCOPED_TRACE("standard error");
        TempDir dir;
        std::vector<std::string> names;
        for (int i = 0; i < 400; ++i) {
            names.push_back(std::string(200, 'n') + std::to_string(i) + ".c");
            ASSERT_TRUE(kep_test::write_file(dir / names.back(), "int v;\n"));
        }
        expect_the_same_read_late(kep_in(dir, names), &RunRequest::err, &RunResult::err, 1u << 16);
    }
    {
        SCOPED_TRACE("standard input");
        TempDir dir;
        RunRequest request = kep_in(dir, {"-n"});  // no file named: standard input
        const std::string source = "int first(void)\n{\n\tsecond();\n}\nint second(void)\n{\n}\n";
        request.in = Input::from_bytes(source);
        const RunResult expected = kep_test::run(request);
        ASSERT_TRUE(expected.exited && expected.status == 0) << describe(expected);
        ASSERT_NE(std::string::npos, expected.out.find("second")) << "the whole input listed";

        request.in = Input::from_bytes_late(source, 0.3);
        const RunResult result = kep_test::run(request);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(0, result.status) << describe(result);
        EXPECT_BYTES_EQ(expected.err, result.err);
        EXPECT_BYTES_EQ(kep_test::normalise_dates(expected.out), kep_test::normalise_dates(result.out));
    }
}

// Where /dev/null can't be opened (a bare sandbox), a closed standard
// error is held all the same: the spool file must not take its place, or
// the progress lines would be written into the listing.
TEST(RunControl, AClosedStandardErrorIsHeldWithoutDevNull) {
    // A user who may not make a mount namespace of their own may mostly
    // make one inside a user namespace of their own (-r).
    std::vector<std::string> bare = {"-m", "--propagation", "private", "sh", "-c",
                                     "mount -t tmpfs none /dev && ! test -e /dev/null && exec \"$0\" \"$@\" 2>&-"};
    TempDir dir;
    RunResult can;
    for (bool own_user : {false, true}) {
        if (own_user) bare.insert(bare.begin(), "-r");
        RunRequest probe;
        probe.program = "/usr/bin/unshare";
        probe.args = bare;
        probe.args.insert(probe.args.end(), {"/bin/true"});
        can = kep_test::run(probe);
        if (can.exited && can.status == 0) break;
    }
    if (!can.exited || can.status != 0) GTEST_SKIP() << "no mount namespace to be had here: " << describe(can);

    ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int main(void)\n{\n\tf(1);\n}\n"));
    const RunResult expected = kep_test::run(kep_in(dir, {"a.c"}));
    ASSERT_TRUE(expected.exited && expected.status == 0) << describe(expected);

    RunRequest request = kep_in(dir, {});
    request.program = "/usr/bin/unshare";
    request.argv0 = "unshare";
    request.args = bare;
    request.args.insert(request.args.end(), {KEP_BINARY, "a.c"});
    const RunResult result = kep_test::run(request);
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(0, result.status) << describe(result);
    EXPECT_BYTES_EQ(kep_test::normalise_dates(expected.out), kep_test::normalise_dates(result.out));
    EXPECT_FALSE(kep_test::file_exists(dir / "KEP$.TMP"));
}

// A pipe whose reader goes away once the reports are through fails while
// the listing is sent into it: a write error, with what the reader took
// left as it was.
TEST(RunControl, APipeClosedDuringTheListingIsAWriteError) {
    std::string source;
    for (int i = 0; i < 40000; ++i) source += "int v;\n";
    TempDir dir;
    ASSERT_TRUE(kep_test::write_file(dir / "a.c", source));
    RunRequest request = kep_in(dir, {});
    request.program = "/bin/sh";
    request.argv0 = "sh";
    // The reports are a few hundred bytes; the pipe holds 64 KiB at most,
    // so the listing is being copied when head leaves.
    request.args = {"-c", "{ \"$0\" a.c; echo $? > status; } | head -c 100000 > /dev/null", KEP_BINARY};
    RunResult result = kep_test::run(request);
    ASSERT_TRUE(result.exited && result.status == 0) << describe(result);
    std::string status;
    ASSERT_TRUE(kep_test::read_file(dir / "status", &status));
    EXPECT_EQ("1\n", status);
    const std::string tail = "KEP: write error (1)\n";
    ASSERT_GE(result.err.size(), tail.size());
    EXPECT_BYTES_EQ(tail, result.err.substr(result.err.size() - tail.size()));
}

// kep, named "kep" as argv[0], run under a file size limit of `limit`
// bytes, with SIGXFSZ at its default action as a user's limit leaves it:
// kep itself makes the write that meets the limit fail instead of killing
// the process.
class SizeLimited {
public:
    SizeLimited() { EXPECT_EQ(0, symlink(KEP_BINARY, (bin_ / "kep").c_str())); }
    static bool available() { return access("/usr/bin/prlimit", X_OK) == 0; }

    RunRequest request(const TempDir& dir, long limit, const std::vector<std::string>& args) const {
        RunRequest request;
        request.program = "/bin/sh";
        request.argv0 = "sh";
        request.args = {"-c", "exec prlimit --fsize=" + std::to_string(limit) + " kep \"$@\"", "sh"};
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

// The clock library (package faketime); empty when it is not installed.
// It is preloaded by the test itself: the wrapper program makes a named
// semaphore of its process id, which a run killed at its time limit
// leaves behind for a later process of that id to fail on.
std::string faketime_library() {
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

// The same run with the clock stopped at one time, so that runs can be
// compared byte for byte.  The sanitizer runtime must then tolerate the
// clock library loaded ahead of it.
RunRequest at_fixed_time(RunRequest request, const std::string& library) {
    request.env["LD_PRELOAD"] = library;
    request.env["FAKETIME"] = kFixedTime;
    request.env["ASAN_OPTIONS"] += ":verify_asan_link_order=0";
    return request;
}

// A C file of `procedures` short procedures whose names and calls carry
// `tag`, so that the listings of two such files differ throughout.
std::string source_file(const std::string& tag, int procedures) {
    std::string text;
    for (int p = 0; p < procedures; ++p) {
        const std::string n = std::to_string(p);
        text += tag + "_" + n + "(a)\nint a;\n{\n";
        for (int line = 0; line < 20; ++line)
            text += "\tvalue = " + tag + "_call_" + std::to_string(p % 7) + "(a, " + std::to_string(line) +
                    ") + table[" + n + "];\n";
        text += "}\n\n";
    }
    return text;
}

// A run's messages without the line that says it waited.
std::string without_waiting(const std::string& err) {
    const size_t at = err.find(kWaiting);
    return at == std::string::npos ? err : err.substr(0, at) + err.substr(at + kWaiting.size());
}

TEST(RunControl, RunsAtOnceInOneDirectoryGiveTheirOwnOutput) {
    const std::string library = faketime_library();
    const bool fixed_clock = !library.empty();
    if (!fixed_clock) std::cout << "[ note     ] no libfaketime: dates are compared in normal form\n";
    auto prepare = [&](RunRequest request) { return fixed_clock ? at_fixed_time(request, library) : request; };
    auto same = [&](const std::string& text) { return fixed_clock ? text : kep_test::normalise_dates(text); };

    TempDir dir;
    const std::vector<std::string> names = {"alpha.c", "beta.c", "gamma.c"};
    for (const std::string& name : names)
        ASSERT_TRUE(kep_test::write_file(dir / name, source_file(name.substr(0, 4), 300)));
    const std::vector<std::string> inputs = kep_test::list_dir(dir.path());
    std::vector<RunResult> alone;
    for (const std::string& name : names) {
        alone.push_back(kep_test::run(prepare(kep_in(dir, {name}))));
        ASSERT_TRUE(alone.back().exited && alone.back().status == 0) << describe(alone.back());
        ASSERT_GT(alone.back().out.size(), 300000u) << "the runs must last long enough to meet";
    }

    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<RunResult> together(names.size());
        std::vector<std::thread> runs;
        for (size_t i = 0; i < names.size(); ++i)
            runs.emplace_back([&, i] { together[i] = kep_test::run(prepare(kep_in(dir, {names[i]}))); });
        for (std::thread& run : runs) run.join();
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            ASSERT_TRUE(together[i].exited) << describe(together[i]);
            EXPECT_EQ(0, together[i].status);
            EXPECT_BYTES_EQ(same(alone[i].out), same(together[i].out));
            EXPECT_BYTES_EQ(same(alone[i].err), same(without_waiting(together[i].err)));
        }
        EXPECT_EQ(inputs, kep_test::list_dir(dir.path())) << "nothing is left behind";
    }
}

// The test holds the lock of a spool file of its own, as another run
// would, and keeps a descriptor on it.  The run waits, says so once, and
// goes on when the lock is let go; the file it then finds under the name
// is replaced, not reused, so the old descriptor never sees its listing.
TEST(RunControl, ARunWaitsForTheLockThenReplacesTheOldFile) {
    TempDir alone_dir, dir;
    for (const TempDir* d : {&alone_dir, &dir}) ASSERT_TRUE(kep_test::write_file(*d / "a.c", "int a;\n"));
    const RunResult alone = kep_test::run(kep_in(alone_dir, {"a.c"}));
    ASSERT_TRUE(alone.exited && alone.status == 0) << describe(alone);

    ASSERT_TRUE(kep_test::write_file(dir / kSpool, "an earlier listing\n"));
    const int old_fd = open((dir / kSpool).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);
    ASSERT_EQ(0, flock(old_fd, LOCK_EX));

    LiveRun run(kep_in(dir, {"a.c"}));
    ASSERT_TRUE(run.started()) << run.start_error();
    ASSERT_TRUE(run.wait_for_err(kWaiting)) << kep_test::visible(run.err());
    usleep(200000);
    EXPECT_TRUE(run.running()) << "did not wait for the lock";
    EXPECT_BYTES_EQ(kBanner + kWaiting, run.err()) << "the listing pass began while the lock was held";
    ASSERT_EQ(0, flock(old_fd, LOCK_UN));
    const RunResult result = run.finish();

    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(0, result.status);
    EXPECT_BYTES_EQ(kep_test::normalise_dates(alone.out), kep_test::normalise_dates(result.out));
    EXPECT_BYTES_EQ(kBanner + kWaiting + alone.err.substr(kBanner.size()), result.err);
    char old[64] = {};
    EXPECT_EQ(19, pread(old_fd, old, sizeof old - 1, 0));
    EXPECT_STREQ("an earlier listing\n", old);
    close(old_fd);
    EXPECT_FALSE(kep_test::file_exists(dir / kSpool));
}

// A run whose spool file someone deleted meanwhile, and that ends (at its
// normal end or by a signal) after another run has taken the name, leaves
// the other run's file alone: the other run still prints its listing.
// (The first run makes its table only, which needs no copy of its file.)
TEST(RunControl, ARunDeletesNoSpoolFileButItsOwn) {
    TempDir alone_dir;
    ASSERT_TRUE(kep_test::write_file(alone_dir / "a.c", "int a;\n"));
    const RunResult alone = kep_test::run(kep_in(alone_dir, {"a.c", "-"}));
    ASSERT_TRUE(alone.exited && alone.status == 0) << describe(alone);
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "the first run ends by a signal" : "the first run ends normally");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        LiveRun first(kep_in(dir, {"-t", "-"}));
        ASSERT_TRUE(first.started()) << first.start_error();
        ASSERT_TRUE(first.wait_for_err("Accepting Input from STDIN"));
        ASSERT_EQ(0, unlink((dir / kSpool).c_str()));
        LiveRun second(kep_in(dir, {"a.c", "-"}));
        ASSERT_TRUE(second.started()) << second.start_error();
        ASSERT_TRUE(second.wait_for_err("Accepting Input from STDIN"));
        if (by_signal) {
            ASSERT_EQ(0, kill(first.pid(), SIGTERM));
        }
        const RunResult ended = first.finish();
        ASSERT_EQ(by_signal, !ended.exited) << describe(ended);
        if (!by_signal) {
            EXPECT_EQ(0, ended.status) << describe(ended);
        }
        EXPECT_TRUE(kep_test::file_exists(dir / kSpool)) << "the second run's file was deleted";
        const RunResult result = second.finish();
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(0, result.status) << describe(result);
        EXPECT_BYTES_EQ(kep_test::normalise_dates(alone.out), kep_test::normalise_dates(result.out));
        EXPECT_FALSE(kep_test::file_exists(dir / kSpool));
    }
}

// A file under the spool name that is not a plain file of this user's own
// is refused and left as it is: another user's (who could read or change
// the listing through it), or one with a second name (which would keep the
// listing after the run).
TEST(RunControl, AFileThatIsNotTheUsersOwnIsRefused) {
    const struct {
        const char* what;
        bool needs_root;
        std::function<void(const TempDir&)> plant;
    } rows[] = {
        {"owned by another user", true,
         [](const TempDir& dir) {
             const struct passwd* nobody = getpwnam("nobody");
             ASSERT_NE(nullptr, nobody);
             ASSERT_EQ(0, chown((dir / kSpool).c_str(), nobody->pw_uid, nobody->pw_gid));
         }},
        {"with a second link", false,
         [](const TempDir& dir) { ASSERT_EQ(0, link((dir / kSpool).c_str(), (dir / "other").c_str())); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needs_root && geteuid() != 0) {
            std::cout << "[ skipped  ] a spool file " << row.what << ": only root can plant one\n";
            continue;
        }
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        ASSERT_TRUE(kep_test::write_file(dir / kSpool, "planted\n"));
        ASSERT_EQ(0, chmod((dir / kSpool).c_str(), 0666));
        row.plant(dir);
        struct stat before;
        ASSERT_EQ(0, lstat((dir / kSpool).c_str(), &before));

        const RunResult result = kep_test::run(kep_in(dir, {"a.c"}));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(1, result.status);
        EXPECT_BYTES_EQ(kBanner + "KEP: Can't open temp file!\n", result.err);
        EXPECT_BYTES_EQ("", result.out);
        struct stat after;
        ASSERT_EQ(0, lstat((dir / kSpool).c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_EQ(before.st_mode, after.st_mode);
        std::string content;
        ASSERT_TRUE(kep_test::read_file(dir / kSpool, &content));
        EXPECT_BYTES_EQ("planted\n", content);
    }
}

// Only its user may read the listing, whatever the umask: the run that
// stops at a too narrow width leaves its spool file to look at.
TEST(RunControl, OnlyItsUserMayReadIt) {
    TempDir dir;
    ASSERT_TRUE(kep_test::write_file(dir / "a.c", "main()\n{\n\tabcdefghijkl;\n}\n"));
    RunRequest request = kep_in(dir, {"-c", "umask 0 && exec -a kep \"$0\" -w5 a.c", KEP_BINARY});
    request.program = "/bin/bash";
    request.argv0 = "bash";
    const RunResult result = kep_test::run(request);
    ASSERT_TRUE(result.exited) << describe(result);
    ASSERT_EQ(255, result.status);
    struct stat st;
    ASSERT_EQ(0, lstat((dir / kSpool).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

// Signals during the listing pass (standard input still open, the spool
// file part written): the run ends by the signal, as a shell sees it
// (130 for an interrupt), and its spool file goes with it.  A signal
// ignored when the run began stays ignored.
TEST(RunControl, AnEndingSignalDeletesThePartSpoolFile) {
    const struct {
        int sig;
        bool ignored;
    } rows[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}, {SIGHUP, true}};
    const std::string lines = source_file("main", 200);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.sig)) + (row.ignored ? ", ignored" : ""));
        TempDir dir;
        RunRequest request = kep_in(dir, {"-"});
        if (row.ignored) request.ignored_signals = {row.sig};
        LiveRun run(request);
        ASSERT_TRUE(run.started()) << run.start_error();
        ASSERT_TRUE(run.feed(lines));
        struct stat st {};
        // The listing outgrows the spool file's buffer, so part of it is on disk.
        ASSERT_TRUE(run.wait_for_err("Accepting Input from STDIN"));
        for (int tries = 0; tries < 2000 && (lstat((dir / kSpool).c_str(), &st) != 0 || st.st_size == 0); ++tries)
            usleep(1000);
        ASSERT_GT(st.st_size, 0) << "nothing of the listing written yet";
        ASSERT_EQ(0, kill(run.pid(), row.sig));
        if (row.ignored) {
            usleep(100000);
            EXPECT_TRUE(run.running());
        }
        const RunResult result = run.finish();
        if (row.ignored) {
            ASSERT_TRUE(result.exited) << describe(result);
            EXPECT_EQ(0, result.status);
        } else {
            EXPECT_FALSE(result.exited) << describe(result);
            EXPECT_EQ(row.sig, result.signal) << describe(result);
        }
        EXPECT_EQ(std::vector<std::string>{}, kep_test::list_dir(dir.path()));
    }
}

// A signal the moment the spool file is made, before the run has marked it
// as its own, takes it away all the same: strace holds the making of it
// for two seconds on its way out, and the signal comes while it is held.
TEST(RunControl, AnEndingSignalJustAfterTheSpoolFileIsMadeDeletesIt) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "not installed: strace";
    TempDir dir;
    ASSERT_TRUE(kep_test::write_file(dir / "a.c", source_file("main", 3)));
    const std::string script =
        "/usr/bin/strace -o /dev/null -P 'KEP$.TMP' -e trace=openat -e inject=openat:delay_exit=2000000:when=1 \"$@\" &\n"
        "tracer=$!\n"
        "i=0; while [ ! -e 'KEP$.TMP' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
        "[ -e 'KEP$.TMP' ] || { kill $tracer; exit 77; }\n"
        "kill -TERM $(cat /proc/$tracer/task/$tracer/children)\n"
        "wait $tracer\n";
    RunRequest request;
    request.program = "/bin/sh";
    request.cwd = dir.path();
    request.args = {"-c", script, "sh", KEP_BINARY, "a.c"};
    const RunResult result = kep_test::run(request);
    ASSERT_TRUE(result.exited) << describe(result);
    if (result.status == 77) GTEST_SKIP() << "strace could not hold the spool file's making here";
    EXPECT_EQ(128 + SIGTERM, result.status) << describe(result);
    EXPECT_EQ(std::vector<std::string>{"a.c"}, kep_test::list_dir(dir.path()));
}

}  // namespace
