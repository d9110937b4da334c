// The spool file beside other runs and other users: runs at once in one
// directory, a run that waits for the spool file's lock, spool files that
// are not this user's to take, the spool file's mode, and the signals that
// end a run midway.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output_bytes.h"
#include "run_support.h"

namespace {

using kep_test::LiveRun;
using kep_test::RunRequest;
using kep_test::RunResult;
using kep_test::TempDir;

constexpr char kSpool[] = "KEP$.TMP";
const std::string kWaiting = "KEP: waiting for another run in this directory to finish with KEP$.TMP\n";
constexpr char kFixedTime[] = "2026-12-22 17:45:05";
constexpr char kFaketime[] = "/usr/bin/faketime";

RunRequest kep_in(const TempDir& dir, std::vector<std::string> args) {
    RunRequest request;
    request.program = KEP_BINARY;
    request.argv0 = "kep";
    request.args = std::move(args);
    request.cwd = dir.path();
    return request;
}

// The same run with the clock stopped at one time, so that runs can be
// compared byte for byte; kep is found as "kep" in `bin`.  The sanitizer
// runtime must then tolerate the clock library loaded ahead of it.
RunRequest at_fixed_time(RunRequest request, const TempDir& bin) {
    request.args.insert(request.args.begin(), {"-f", kFixedTime, "kep"});
    request.program = kFaketime;
    request.argv0 = "faketime";
    request.env["PATH"] = bin.path() + ":" + request.env["PATH"];
    request.env["ASAN_OPTIONS"] += ":verify_asan_link_order=0";
    return request;
}

std::string describe(const RunResult& result) {
    return result.describe() + "\n--- standard error:\n" + kep_test::visible(result.err);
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

// What a run says when it waited: the waiting line follows the banner.
std::string without_waiting(const std::string& err) {
    const size_t at = err.find(kWaiting);
    return at == std::string::npos ? err : err.substr(0, at) + err.substr(at + kWaiting.size());
}

TEST(SpoolFile, RunsAtOnceInOneDirectoryGiveTheirOwnOutput) {
    const bool fixed_clock = access(kFaketime, X_OK) == 0;
    if (!fixed_clock) std::cout << "[ note     ] no " << kFaketime << ": dates are compared in normal form\n";
    TempDir bin;
    ASSERT_EQ(0, symlink(KEP_BINARY, (bin / "kep").c_str()));
    auto prepare = [&](RunRequest request) { return fixed_clock ? at_fixed_time(request, bin) : request; };
    auto same = [&](const std::string& text) { return fixed_clock ? text : kep_test::normalise_dates(text); };

    TempDir dir;
    const std::vector<std::string> names = {"alpha.c", "beta.c", "gamma.c"};
    for (const std::string& name : names) ASSERT_TRUE(kep_test::write_file(dir / name, source_file(name.substr(0, 4), 300)));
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
TEST(SpoolFile, ARunWaitsForTheLockThenReplacesTheOldFile) {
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

// A file under the spool name that is not a plain file of this user's own
// is refused and left as it is: another user's (who could read or change
// the listing through it), or one with a second name (which would keep the
// listing after the run).
TEST(SpoolFile, AFileThatIsNotTheUsersOwnIsRefused) {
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
TEST(SpoolFile, OnlyItsUserMayReadIt) {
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
TEST(SpoolFile, AnEndingSignalDeletesThePartSpoolFile) {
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
        struct stat st;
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

}  // namespace
