// The disk-space prompt.  Under a pseudo-terminal that is the program's
// controlling terminal (its standard input a file holding "N", its output
// and errors on pipes) the test waits for the prompt and the terminal's
// switch to single keys without echo, types keys one at a time and checks
// what each does, the echo, and that the terminal's mode is back at the end.
// Without a terminal the prompt can't be answered, which also serves to pin
// where the prompt begins: the free space is seen in 512-byte sectors.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_bytes.h"
#include "run_support.h"

namespace {

using kep_test::Environment;
using kep_test::RunResult;
using kep_test::RunRequest;
using kep_test::TempDir;

constexpr char kSpool[] = "KEP$.TMP";
const std::string kReadingAC = "\nReading File #  1 of   1: \" a.c \" Table Entries:    1  Cross Refs:    0\n\n";
const std::string kReports = "\nSorting Table of Contents.....\nLinking Cross References.....";
constexpr unsigned long kSpoolOfAC = 78;  // header, "int a;" and the closing page eject

std::string prompt(unsigned long needed, unsigned long available) {
    const std::string blanks(19, ' ');
    return "Insufficient Disk Space!\n" + blanks + "\nMinimum of " + std::to_string(needed) + " bytes needed." +
           blanks + "\n" + std::to_string(available) + " bytes are available\n" + blanks +
           "\nDo You wish to continue? (Y/N)";
}

Environment seamed_environment(const std::string& free_bytes) {
    Environment env = kep_test::default_environment();
    env["KEP_TEST_FREE_BYTES"] = free_bytes;
    return env;
}

struct ConsoleOptions {
    std::vector<int> ignored_signals;  // ignored when the program starts
    // The program runs as a shell's job does: in a process group of its
    // own, in the foreground of the terminal, under a parent of the same
    // session that waits for it and ends with its status (128 + n for a
    // signal).  Only then does a stop signal stop it.
    bool job_control = false;
};

// kep_seamed with its controlling terminal on a pseudo-terminal whose
// master this side holds.  The slave stays open here too, so that its mode
// can still be read once the program has gone.
class ConsoleRun {
public:
    ConsoleRun(const std::string& cwd, const std::vector<std::string>& args, const Environment& env,
               const std::string& stdin_path, const ConsoleOptions& options = {}) {
        std::vector<std::string> arg_texts = {"kep"};
        arg_texts.insert(arg_texts.end(), args.begin(), args.end());
        std::vector<std::string> env_texts;
        for (const auto& [key, value] : env) env_texts.push_back(key + "=" + value);
        std::vector<char*> argv, envp;
        for (std::string& text : arg_texts) argv.push_back(text.data());
        for (std::string& text : env_texts) envp.push_back(text.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        int out_pipe[2], err_pipe[2];
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
            pipe2(err_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pseudo-terminal or pipes";
            return;
        }
        start_modes = local_modes();
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        int in = open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0 || dup2(in, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
                dup2(err_pipe[1], 2) < 0 || chdir(cwd.c_str()) != 0)
                _exit(126);
            for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
            if (options.job_control) run_as_job(argv.data(), envp.data());
            execve(KEP_SEAMED_BINARY, argv.data(), envp.data());
            _exit(127);
        }
        close(in);
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
        for (int fd : {master_, out_fd_, err_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    ~ConsoleRun() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_fd_, err_fd_})
            if (fd >= 0) close(fd);
    }

    // Reads what has come until `done` holds or seconds pass; false on timeout.
    bool wait_for(const std::function<bool()>& done, double seconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump(20);
        }
        return true;
    }

    // The program is at a key: the prompt is out and the terminal takes
    // single keys without echo.
    bool at_key() {
        return wait_for([&] { return ends_with_prompt() && single_keys_without_echo(); });
    }
    bool ends_with_prompt() const {
        const std::string tail = "(Y/N)";
        return err.size() >= tail.size() && err.compare(err.size() - tail.size(), tail.size(), tail) == 0;
    }
    bool single_keys_without_echo() const {
        struct termios mode;
        return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
    }
    tcflag_t local_modes() const {
        struct termios mode {};
        tcgetattr(master_, &mode);
        return mode.c_lflag;
    }

    // The process group in the terminal's foreground: with job control, the program's.
    pid_t foreground() const { return tcgetpgrp(master_); }
    pid_t pid() const { return pid_; }

    void type(const std::string& keys) {
        ASSERT_EQ(static_cast<ssize_t>(keys.size()), write(master_, keys.data(), keys.size()));
    }

    // Waits for the end of the program and reads all it wrote; false on timeout.
    bool finish() {
        if (!wait_for([&] { return exited_; })) return false;
        pump(0);
        return true;
    }
    bool exited() {
        pump(0);
        return exited_;
    }

    std::string out, err, console;
    int status = -1;
    tcflag_t start_modes = 0;  // the terminal's local modes before the program ran

private:
    // In the forked child, as a shell runs a job: the program in a group of
    // its own, put in the foreground before it starts.
    [[noreturn]] void run_as_job(char** argv, char** envp) {
        int go[2];
        if (pipe(go) != 0) _exit(126);
        const pid_t job = fork();
        if (job == 0) {
            char byte;
            setpgid(0, 0);
            if (read(go[0], &byte, 1) != 1) _exit(126);
            execve(KEP_SEAMED_BINARY, argv, envp);
            _exit(127);
        }
        if (job < 0 || setpgid(job, job) != 0 || tcsetpgrp(slave_, job) != 0 || write(go[1], "g", 1) != 1) _exit(126);
        int status;
        while (waitpid(job, &status, 0) < 0) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    void pump(int timeout_ms) {
        struct pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {master_, POLLIN, 0}};
        poll(fds, 3, timeout_ms);
        read_into(out_fd_, &out);
        read_into(err_fd_, &err);
        read_into(master_, &console);
        if (pid_ > 0 && !exited_) {
            int wait_status;
            if (waitpid(pid_, &wait_status, WNOHANG) == pid_) {
                exited_ = true;
                status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
                read_into(out_fd_, &out);
                read_into(err_fd_, &err);
                read_into(master_, &console);
            }
        }
    }
    static void read_into(int fd, std::string* text) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
    }

    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1, out_fd_ = -1, err_fd_ = -1;
    bool exited_ = false;
};

// A run of a.c with ample free space: what the listing looks like when no
// prompt comes.
RunResult run_without_prompt(const TempDir& dir, const std::vector<std::string>& args) {
    RunRequest request;
    request.program = KEP_SEAMED_BINARY;
    request.argv0 = "kep";
    request.args = args;
    request.cwd = dir.path();
    request.env = seamed_environment("1000000000");
    return kep_test::run(request);
}

struct KeyRow {
    std::vector<std::string> keys;  // typed one after the other, each at once; the last key decides
    std::string echo;               // what the terminal shows for them
    bool goes_on;
    std::vector<std::string> args;
};

TEST(Prompt, KeysFromTheConsoleDecide) {
    const KeyRow rows[] = {
        {{"Y"}, "Y", true, {"a.c"}},
        {{"y"}, "y", true, {"a.c"}},
        {{"N"}, "N", false, {"a.c"}},
        {{"n"}, "n", false, {"a.c"}},
        // Only printable keys are echoed: not Enter.  Keys after one
        // without echo are typed with it: alone, they might come while the
        // terminal is between two keys and echoes itself.
        {{"q", "\rY"}, "qY", true, {"a.c"}},
        {{"~", "Y"}, "~Y", true, {"a.c"}},  // the last printable key
        {{"\x7f\ty"}, "y", true, {"a.c"}},
        // A key that sends an escape sequence is one key other than Y and
        // N, whatever letters its sequence holds: a cursor key, Ctrl with
        // one, the keypad's "." and "9" in application mode, a function
        // key with a parameter, one of the Linux console, a key with Alt.
        {{"\x1b[Ay"}, "y", true, {"a.c"}},
        {{"\x1b[1;5An"}, "n", false, {"a.c"}},
        {{"\x1bOny"}, "y", true, {"a.c"}},
        {{"\x1bOyN"}, "N", false, {"a.c"}},
        {{"\x1bO5ny"}, "y", true, {"a.c"}},
        {{"\x1b[[Ey"}, "y", true, {"a.c"}},
        {{"\x1b[?1~y"}, "y", true, {"a.c"}},  // "?" is a parameter byte, not the end
        {{"\x1b[@ny"}, "n", false, {"a.c"}},  // "@" is the lowest final byte: the sequence ends there
        {{"\x1b\x1bOny"}, "y", true, {"a.c"}},
        {{"\x1byn"}, "n", false, {"a.c"}},
        {{"Y"}, "Y", true, {"-t", "a.c"}},
        {{"N"}, "N", false, {"-t", "a.c"}},
    };
    for (const KeyRow& row : rows) {
        std::string keys;
        for (const std::string& key : row.keys) keys += kep_test::visible(key) + " ";
        SCOPED_TRACE("keys " + keys + "with " + row.args[0]);
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        ASSERT_TRUE(kep_test::write_file(dir / "answer", "N\n"));  // standard input must not answer
        RunResult plain = run_without_prompt(dir, row.args);
        ASSERT_TRUE(plain.exited && plain.status == 0) << plain.describe();

        ConsoleRun run(dir.path(), row.args, seamed_environment("0"), dir / "answer");
        ASSERT_NE(0u, run.start_modes & ICANON);
        ASSERT_TRUE(run.at_key()) << "no prompt; standard error:\n" << kep_test::visible(run.err);
        // Each key is typed only once the one before is echoed whole and the
        // program waits again: typed earlier, the terminal would echo it itself.
        size_t echoed = 0;
        for (size_t i = 0; i + 1 < row.keys.size(); ++i) {
            run.type(row.keys[i]);
            for (char c : row.keys[i]) echoed += c >= 0x20 && c <= 0x7E ? 1 : 0;
            ASSERT_TRUE(run.wait_for([&] { return run.console.size() >= echoed; }))
                << "no echo of " << kep_test::visible(row.keys[i]);
            ASSERT_TRUE(run.at_key()) << "the program did not wait for another key";
            EXPECT_FALSE(run.exited());
        }
        run.type(row.keys.back());
        ASSERT_TRUE(run.finish()) << "still running; standard error:\n" << kep_test::visible(run.err);

        EXPECT_EQ(0, run.status);
        EXPECT_BYTES_EQ(row.echo, run.console);
        const std::string asked = kBanner + kReadingAC + prompt(kSpoolOfAC, 0);
        if (row.goes_on) {
            EXPECT_BYTES_EQ(asked + "\n\n" + kReports, run.err);
            EXPECT_BYTES_EQ(kep_test::normalise_dates(plain.out), kep_test::normalise_dates(run.out));
        } else {
            EXPECT_BYTES_EQ(asked, run.err);
            EXPECT_BYTES_EQ("", run.out);
        }
        EXPECT_FALSE(kep_test::file_exists(dir / kSpool));
        EXPECT_EQ(run.start_modes, run.local_modes()) << "the terminal's mode is not restored";
    }
}

// While the prompt waits, the spool file is replaced: the copy must not read
// through a symbolic link, nor copy what is not this run's listing (such as
// a file of someone who may write in the directory, with lines of theirs).
TEST(Prompt, ASpoolFileReplacedMeanwhileIsNotCopied) {
    const struct {
        const char* what;
        std::function<void(const TempDir&)> replace;
    } rows[] = {
        {"by a symbolic link",
         [](const TempDir& dir) {
             ASSERT_EQ(0, unlink((dir / kSpool).c_str()));
             ASSERT_EQ(0, symlink("secret", (dir / kSpool).c_str()));
         }},
        {"by a directory",
         [](const TempDir& dir) {
             ASSERT_EQ(0, unlink((dir / kSpool).c_str()));
             ASSERT_EQ(0, mkdir((dir / kSpool).c_str(), 0700));
         }},
        {"by another file",
         [](const TempDir& dir) {
             ASSERT_EQ(0, unlink((dir / kSpool).c_str()));
             ASSERT_TRUE(kep_test::write_file(dir / kSpool, "INJECTED LINE\n"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        ASSERT_TRUE(kep_test::write_file(dir / "secret", "SECRET LISTING\n"));
        RunResult plain = run_without_prompt(dir, {"a.c"});
        ASSERT_TRUE(plain.exited && plain.status == 0) << plain.describe();

        ConsoleRun run(dir.path(), {"a.c"}, seamed_environment("0"), "/dev/null");
        ASSERT_TRUE(run.at_key()) << "no prompt; standard error:\n" << kep_test::visible(run.err);
        row.replace(dir);
        run.type("Y");
        ASSERT_TRUE(run.finish());

        EXPECT_EQ(1, run.status);
        EXPECT_BYTES_EQ(kBanner + kReadingAC + prompt(kSpoolOfAC, 0) + "\n\n" + kReports +
                            "KEP: can't open temp file\n",
                        run.err);
        // The table of contents and the maps, without the init code of the copy.
        const std::string reports = plain.out.substr(0, plain.out.rfind(kInit));
        EXPECT_BYTES_EQ(kep_test::normalise_dates(reports), kep_test::normalise_dates(run.out));
        EXPECT_TRUE(kep_test::file_exists(dir / kSpool)) << "what stands under the spool name is left";
        std::string secret;
        ASSERT_TRUE(kep_test::read_file(dir / "secret", &secret));
        EXPECT_EQ("SECRET LISTING\n", secret);
    }
}

// a.c with `pad` more bytes of listing: five lines of x that the listing
// prints as they are.
std::string padded_source(int pad) {
    std::string text = "int a;\n";
    for (int line = 0; line < 5; ++line) {
        const int n = pad < 110 ? pad : 110;
        text += std::string(static_cast<size_t>(n), 'x') + "\n";
        pad -= n;
    }
    return text;
}

// Runs without a console; the prompt, when it comes, ends the run unanswered.
RunResult run_unanswered(const std::string& source, unsigned long free_bytes) {
    TempDir dir;
    kep_test::write_file(dir / "a.c", source);
    RunRequest request;
    request.program = KEP_SEAMED_BINARY;
    request.argv0 = "kep";
    request.args = {"a.c"};
    request.cwd = dir.path();
    request.env = seamed_environment(std::to_string(free_bytes));
    return kep_test::run(request);
}

unsigned long spool_size_of(const std::string& source) {
    const RunResult result = run_unanswered(source, 0);
    const std::string key = "Minimum of ";
    const size_t at = result.err.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoul(result.err.c_str() + at + key.size(), nullptr, 10);
}

TEST(Prompt, ComesWhenTheSpoolFileIsNotSmallerThanTheFreeSectors) {
    const unsigned long base = spool_size_of(padded_source(0));
    ASSERT_GT(base, 0u);
    const int pad = static_cast<int>(512 - base % 512);  // 1 to 512
    const unsigned long size = base + static_cast<unsigned long>(pad);
    ASSERT_EQ(size, spool_size_of(padded_source(pad)));
    ASSERT_EQ(size - 1, spool_size_of(padded_source(pad - 1)));

    const struct {
        int pad;
        unsigned long free_bytes;
        bool asks;
    } rows[] = {
        {pad, size, true},            // equal
        {pad - 1, size, false},       // one byte less
        {pad, size + 511, true},      // free space counts in whole sectors
        {pad, size + 512, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("spool " + std::to_string(base + static_cast<unsigned long>(row.pad)) + " bytes, free " +
                     std::to_string(row.free_bytes));
        const RunResult result = run_unanswered(padded_source(row.pad), row.free_bytes);
        ASSERT_TRUE(result.exited) << result.describe();
        if (row.asks) {
            EXPECT_EQ(1, result.status);
            const std::string tail = prompt(size, size) + "\nKEP: no answer from the console keyboard\n";
            ASSERT_GE(result.err.size(), tail.size());
            EXPECT_BYTES_EQ(tail, result.err.substr(result.err.size() - tail.size()));
        } else {
            EXPECT_EQ(0, result.status);
            EXPECT_EQ(std::string::npos, result.err.find("Insufficient")) << kep_test::visible(result.err);
        }
    }
}

}  // namespace

namespace {

// An interrupt typed at the key ends the run as the signal does, with the
// terminal's mode restored and the spool file deleted; one that was
// ignored when the run began stays ignored, and the prompt still waits.
TEST(Prompt, AnInterruptAtTheKey) {
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "interrupts ignored" : "interrupts caught");
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        ConsoleOptions options;
        if (ignored) options.ignored_signals = {SIGINT};
        ConsoleRun run(dir.path(), {"a.c"}, seamed_environment("0"), "/dev/null", options);
        ASSERT_TRUE(run.at_key()) << "no prompt; standard error:\n" << kep_test::visible(run.err);
        run.type("\x03");  // Ctrl-C
        if (ignored) {
            EXPECT_FALSE(run.wait_for([&] { return run.exited(); }, 0.3)) << "ended by an ignored interrupt";
            ASSERT_TRUE(run.at_key());
            run.type("Y");
        }
        ASSERT_TRUE(run.finish()) << "still running; standard error:\n" << kep_test::visible(run.err);

        const std::string asked = kBanner + kReadingAC + prompt(kSpoolOfAC, 0);
        EXPECT_EQ(ignored ? 0 : 1000 + SIGINT, run.status);
        EXPECT_BYTES_EQ(ignored ? asked + "\n\n" + kReports : asked, run.err);
        EXPECT_BYTES_EQ(ignored ? "Y" : "", run.console);
        EXPECT_FALSE(kep_test::file_exists(dir / kSpool));
        EXPECT_EQ(run.start_modes, run.local_modes()) << "the terminal's mode is not restored";
    }
}

// The other signals that end a process, sent while the prompt waits: the
// terminal's mode is restored before the run ends as the signal ends it.
// The spool file stays, as after other failures.
TEST(Prompt, OtherEndingSignalsAtTheKeyRestoreTheTerminal) {
    for (int sig : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGABRT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
        ConsoleRun run(dir.path(), {"a.c"}, seamed_environment("0"), "/dev/null");
        ASSERT_TRUE(run.at_key()) << "no prompt; standard error:\n" << kep_test::visible(run.err);
        ASSERT_EQ(0, kill(run.pid(), sig));
        ASSERT_TRUE(run.finish()) << "still running; standard error:\n" << kep_test::visible(run.err);

        EXPECT_EQ(1000 + sig, run.status);
        EXPECT_EQ(run.start_modes, run.local_modes()) << "the terminal's mode is not restored";
        EXPECT_TRUE(kep_test::file_exists(dir / kSpool));
    }
}

// One of them that was ignored when the run began (as under nohup) stays
// ignored while the prompt waits: the key still decides.
TEST(Prompt, AnEndingSignalIgnoredFromTheStartStaysIgnoredAtTheKey) {
    TempDir dir;
    ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
    ConsoleOptions options;
    options.ignored_signals = {SIGQUIT};
    ConsoleRun run(dir.path(), {"a.c"}, seamed_environment("0"), "/dev/null", options);
    ASSERT_TRUE(run.at_key()) << "no prompt; standard error:\n" << kep_test::visible(run.err);
    ASSERT_EQ(0, kill(run.pid(), SIGQUIT));
    EXPECT_FALSE(run.wait_for([&] { return run.exited(); }, 0.3)) << "ended by an ignored signal";
    ASSERT_TRUE(run.at_key());
    run.type("Y");
    ASSERT_TRUE(run.finish()) << "still running; standard error:\n" << kep_test::visible(run.err);
    EXPECT_EQ(0, run.status);
    EXPECT_BYTES_EQ("Y", run.console);
    EXPECT_EQ(run.start_modes, run.local_modes()) << "the terminal's mode is not restored";
}

// An Escape key alone is one key: the prompt reads nothing more than what
// comes with it, and the next key typed a while later decides.
TEST(Prompt, AnEscapeKeyAloneIsOneKey) {
    TempDir dir;
    ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
    ConsoleRun run(dir.path(), {"a.c"}, seamed_environment("0"), "/dev/null");
    ASSERT_TRUE(run.at_key()) << "no prompt; standard error:\n" << kep_test::visible(run.err);
    run.type("\x1b");
    run.wait_for([] { return false; }, 0.5);  // well past what a key's sequence may take
    ASSERT_TRUE(run.at_key());
    run.type("y");
    ASSERT_TRUE(run.finish()) << "still running; standard error:\n" << kep_test::visible(run.err);
    EXPECT_EQ(0, run.status);
    EXPECT_BYTES_EQ("y", run.console);
}

bool stopped(pid_t pid) {
    std::string stat;
    if (!kep_test::read_file("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

// Ctrl-Z at the key, run as a shell's job: the program stops with the
// terminal in the mode it had before (the shell's), and takes single keys
// again once continued, as after `fg`: a key then echoes once.
TEST(Prompt, StoppedAtTheKeyAndContinued) {
    TempDir dir;
    ASSERT_TRUE(kep_test::write_file(dir / "a.c", "int a;\n"));
    RunResult plain = run_without_prompt(dir, {"a.c"});
    ASSERT_TRUE(plain.exited && plain.status == 0) << plain.describe();
    ConsoleOptions options;
    options.job_control = true;
    ConsoleRun run(dir.path(), {"a.c"}, seamed_environment("0"), "/dev/null", options);
    ASSERT_TRUE(run.at_key()) << "no prompt; standard error:\n" << kep_test::visible(run.err);
    const pid_t job = run.foreground();
    ASSERT_GT(job, 0);

    run.type("\x1a");  // Ctrl-Z
    ASSERT_TRUE(run.wait_for([&] { return stopped(job); })) << "not stopped";
    EXPECT_EQ(run.start_modes, run.local_modes()) << "stopped with the terminal in the prompt's mode";
    ASSERT_EQ(0, kill(job, SIGCONT));
    ASSERT_TRUE(run.at_key()) << "the prompt's mode is not set again";
    run.type("Y");
    ASSERT_TRUE(run.finish()) << "still running; standard error:\n" << kep_test::visible(run.err);

    EXPECT_EQ(0, run.status);
    EXPECT_BYTES_EQ("Y", run.console);
    EXPECT_BYTES_EQ(kBanner + kReadingAC + prompt(kSpoolOfAC, 0) + "\n\n" + kReports, run.err);
    EXPECT_BYTES_EQ(kep_test::normalise_dates(plain.out), kep_test::normalise_dates(run.out));
    EXPECT_EQ(run.start_modes, run.local_modes());
}

// Spool sizes and free space past 4 GiB are compared and shown whole.  The
// test makes the spool file 5 GiB (sparse) while the run reads standard
// input; with -t the listing is not copied.
TEST(Prompt, SizesPast4GiBAreComparedWhole) {
    const unsigned long five_gib = 5ul << 30;
    // The spool file is made 5 GiB long (sparse) here, and kep writes on past that.
    struct rlimit file_size {};
    if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
        file_size.rlim_cur < five_gib + (1ul << 20))
        GTEST_SKIP() << "files are limited to " << file_size.rlim_cur << " bytes here";
    const struct {
        unsigned long free_bytes;
        bool asks;
    } rows[] = {{78000000000ul, false}, {five_gib, true}, {five_gib + 512, false}, {4831838208ul, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE("free " + std::to_string(row.free_bytes));
        TempDir dir;
        RunRequest request;
        request.program = KEP_SEAMED_BINARY;
        request.argv0 = "kep";
        request.args = {"-t", "-"};
        request.cwd = dir.path();
        request.env = seamed_environment(std::to_string(row.free_bytes));
        kep_test::LiveRun run(request);
        ASSERT_TRUE(run.started()) << run.start_error();
        ASSERT_TRUE(run.wait_for_err("Accepting Input"));
        ASSERT_EQ(0, truncate((dir / kSpool).c_str(), static_cast<off_t>(five_gib)));
        ASSERT_TRUE(run.feed("int a;\n"));
        const RunResult result = run.finish();
        ASSERT_TRUE(result.exited) << result.describe();

        const std::string read = kBanner + "Accepting Input from STDIN, ^Z to END\n\n\n";
        if (row.asks) {
            EXPECT_EQ(1, result.status);
            EXPECT_BYTES_EQ(read + prompt(five_gib, row.free_bytes) + "\nKEP: no answer from the console keyboard\n",
                            result.err);
        } else {
            EXPECT_EQ(0, result.status);
            EXPECT_BYTES_EQ(read + kReports, result.err);
        }
        EXPECT_FALSE(kep_test::file_exists(dir / kSpool));
    }
}

}  // namespace
