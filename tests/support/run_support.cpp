// Running a program and capturing what it does; see run_support.h.
//
// The child is started with fork and execve.  Before the fork every
// descriptor it is to get is opened in the parent (close-on-exec), so that a
// missing input file or output path is reported here and not as a child
// failure.  In the child the descriptors are first moved above 9 and only
// then put on 0, 1 and 2, which keeps the order of dup2 calls from mattering
// even when the parent itself runs with some of 0, 1 and 2 closed.  A failed
// chdir or execve is sent back through a close-on-exec pipe, so the parent
// tells "could not start" from "exited with 127".
//
// The parent then polls: it feeds standard input, reads standard output,
// standard error and the console, and watches the child's exit through a
// pidfd (or, on kernels without one, by polling waitpid every 20 ms).  When
// the child has exited it drains the pipes without waiting for their end:
// everything the child wrote is in them by then, and a process the child
// left behind may hold them open for ever.
#include "run_support.h"
#include "temp_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kep_test {

namespace {

constexpr int kNoFd = -1;
constexpr int kCloseRangeCloexec = 4;  // CLOSE_RANGE_CLOEXEC of linux/close_range.h

std::string errno_text(int error) {
    return std::strerror(error);
}

void close_fd(int* fd) {
    if (*fd >= 0) {
        ::close(*fd);
        *fd = kNoFd;
    }
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void set_cloexec(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The parent ignores SIGPIPE, so that feeding a child that has stopped
// reading is an error return and not the end of the test process.  The
// child puts every signal back to its default before exec.
void ignore_sigpipe_once() {
    static const bool done = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

// What the child sends back when it can't get as far as the program.
struct StartFailure {
    int stage;  // 1 chdir, 2 execve, 3 controlling terminal, 4 descriptors
    int error;
};

[[noreturn]] void child_fail(int report_fd, int stage) {
    StartFailure failure{stage, errno};
    ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Reads what is there; false at end of data (or an error, which ends the
// stream too: EIO is how a pseudo-terminal master reports a closed slave).
bool read_available(int fd, std::string* into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into->append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

// Writes what the pipe takes now; false when all is written or the reader is gone.
bool write_available(int fd, const std::string& data, size_t* offset) {
    while (*offset < data.size()) {
        ssize_t n = ::write(fd, data.data() + *offset, data.size() - *offset);
        if (n > 0) {
            *offset += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    return false;
}

// Reads a pseudo-terminal master until it reports that no slave is open,
// waiting briefly for output still on its way through the terminal layer.
void drain_console(int master, std::string* into) {
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (read_available(master, into)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(grace - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        struct pollfd pfd = {master, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) == 0) return;
    }
}

std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// The argument vector and environment of a request, built before the fork.
struct ExecTexts {
    std::vector<std::string> args, env;
    std::vector<char*> argv, envp;
};

// false with *error set when the request can't be passed to execve.
bool build_exec(const RunRequest& request, ExecTexts* texts, std::string* error) {
    if (request.program.empty() || has_nul(request.program) || has_nul(request.argv0) || has_nul(request.cwd)) {
        *error = "empty program path or a NUL byte in the program, argv[0] or cwd";
        return false;
    }
    texts->args.push_back(request.argv0.empty() ? request.program : request.argv0);
    for (const std::string& arg : request.args) {
        if (has_nul(arg)) {
            *error = "an argument holds a NUL byte: [" + visible(arg) + "]";
            return false;
        }
        texts->args.push_back(arg);
    }
    for (const auto& [key, value] : request.env) {
        if (key.empty() || key.find('=') != std::string::npos || has_nul(key) || has_nul(value)) {
            *error = "bad environment variable name or value: " + visible(key);
            return false;
        }
        texts->env.push_back(key + "=" + value);
    }
    for (std::string& text : texts->args) texts->argv.push_back(text.data());
    texts->argv.push_back(nullptr);
    for (std::string& text : texts->env) texts->envp.push_back(text.data());
    texts->envp.push_back(nullptr);
    return true;
}

// The child's side of a start, after the fork: a session of its own (with
// the console as its controlling terminal when there is one), default
// signal actions but those the request ignores, child_fd[i] (kNoFd:
// closed) as descriptor i and nothing else open, then the program.  Only
// async-signal-safe calls.
[[noreturn]] void exec_child(const RunRequest& request, const int child_fd[3], int console_slave, int report_fd,
                             ExecTexts* texts) {
    ::setsid();
    if (console_slave >= 0 && ::ioctl(console_slave, TIOCSCTTY, 0) != 0) child_fail(report_fd, 3);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    for (int sig : request.ignored_signals) ::signal(sig, SIG_IGN);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = child_fd[i] < 0 ? kNoFd : ::fcntl(child_fd[i], F_DUPFD_CLOEXEC, 10);
        if (child_fd[i] >= 0 && moved[i] < 0) child_fail(report_fd, 4);
    }
    for (int i = 0; i < 3; ++i) {
        if (moved[i] < 0) {
            ::close(i);
        } else if (::dup2(moved[i], i) < 0) {
            child_fail(report_fd, 4);
        }
    }
    if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) != 0) {
        for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!request.cwd.empty() && ::chdir(request.cwd.c_str()) != 0) child_fail(report_fd, 1);
    ::execve(request.program.c_str(), texts->argv.data(), texts->envp.data());
    child_fail(report_fd, 2);
}

// The parent's side: waits for the child's start-up report; "" when the
// program is running, else what failed (the child is reaped then).
std::string await_start(pid_t pid, const RunRequest& request, int report_read) {
    StartFailure failure{};
    ssize_t got;
    do {
        got = ::read(report_read, &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof failure)) return "";
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string stage = failure.stage == 1   ? "chdir to " + request.cwd
                        : failure.stage == 2 ? "execve " + request.program
                        : failure.stage == 3 ? std::string("controlling terminal")
                                             : std::string("descriptors");
    return stage + ": " + errno_text(failure.error);
}

}  // namespace

// ------------------------------------------------------------------ runs

Environment default_environment() {
    Environment env;
    const char* path = std::getenv("PATH");
    env["PATH"] = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    env["TZ"] = "UTC";
    env["LC_ALL"] = "C";
    env["ASAN_OPTIONS"] = "detect_leaks=0:halt_on_error=1";
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1";
    return env;
}

std::string RunResult::describe() const {
    if (!started) return "could not start: " + start_error;
    if (timed_out) return "timed out after " + format_seconds(timeout_seconds) + " s and killed";
    if (exited) return "exit status " + std::to_string(status);
    const char* name = strsignal(signal);
    return "killed by signal " + std::to_string(signal) + " (" + (name != nullptr ? name : "?") + ")";
}

std::string describe_command(const RunRequest& request) {
    std::string text = "program " + visible(request.program) + "\n  argv:";
    text += " [" + visible(request.argv0.empty() ? request.program : request.argv0) + "]";
    for (const std::string& arg : request.args) text += " [" + visible(arg) + "]";
    text += "\n  env:";
    for (const auto& [key, value] : request.env) text += " " + visible(key) + "=" + visible(value);
    text += "\n  cwd: " + (request.cwd.empty() ? std::string("(inherited)") : visible(request.cwd));
    return text;
}

RunResult run(const RunRequest& request) {
    ignore_sigpipe_once();
    RunResult result;

    // Everything the child needs is built before the fork.
    ExecTexts texts;
    if (!build_exec(request, &texts, &result.start_error)) return result;

    // child_fd[i]: what becomes descriptor i in the child (kNoFd: closed).
    int child_fd[3] = {kNoFd, kNoFd, kNoFd};
    int stdin_write = kNoFd, stdout_read = kNoFd, stderr_read = kNoFd;
    int console_master = kNoFd, console_slave = kNoFd;
    int report[2] = {kNoFd, kNoFd};
    auto close_all = [&] {
        for (int& fd : child_fd) close_fd(&fd);
        close_fd(&stdin_write);
        close_fd(&stdout_read);
        close_fd(&stderr_read);
        close_fd(&console_master);
        close_fd(&console_slave);
        close_fd(&report[0]);
        close_fd(&report[1]);
    };
    auto fail_setup = [&](const std::string& what) {
        result.start_error = what + ": " + errno_text(errno);
        close_all();
        return result;
    };

    switch (request.in.kind) {
        case InputKind::bytes:
        case InputKind::bytes_late: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return fail_setup("pipe for standard input");
            child_fd[0] = fds[0];
            stdin_write = fds[1];
            if (request.in.kind == InputKind::bytes_late && ::fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0)
                return fail_setup("input set not to block");
            break;
        }
        case InputKind::dev_null:
        case InputKind::file: {
            const std::string& path = request.in.kind == InputKind::file ? request.in.path : "/dev/null";
            child_fd[0] = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (child_fd[0] < 0) return fail_setup("open standard input " + path);
            break;
        }
        case InputKind::closed: break;
    }
    const Output* outputs[2] = {&request.out, &request.err};
    int* readers[2] = {&stdout_read, &stderr_read};
    for (int i = 0; i < 2; ++i) {
        switch (outputs[i]->kind) {
            case OutputKind::capture:
            case OutputKind::capture_late: {
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) return fail_setup("pipe for output");
                *readers[i] = fds[0];
                child_fd[i + 1] = fds[1];
                if (outputs[i]->kind == OutputKind::capture_late && ::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0)
                    return fail_setup("output set not to block");
                break;
            }
            case OutputKind::file:
                child_fd[i + 1] = ::open(outputs[i]->path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (child_fd[i + 1] < 0) return fail_setup("open output " + outputs[i]->path);
                break;
            case OutputKind::closed:
            case OutputKind::console: break;
        }
    }
    if (request.console) {
        struct termios raw {};
        ::cfmakeraw(&raw);
        if (::openpty(&console_master, &console_slave, nullptr, &raw, nullptr) != 0)
            return fail_setup("openpty");
        set_cloexec(console_master);
        set_cloexec(console_slave);
    }
    for (int i = 0; i < 2; ++i) {
        if (outputs[i]->kind != OutputKind::console) continue;
        if (console_slave < 0) return fail_setup("output to the console without a console");
        child_fd[i + 1] = ::fcntl(console_slave, F_DUPFD_CLOEXEC, 0);
        if (child_fd[i + 1] < 0) return fail_setup("dup of the console");
    }
    if (::pipe2(report, O_CLOEXEC) != 0) return fail_setup("pipe for start-up report");

    const pid_t pid = ::fork();
    if (pid < 0) return fail_setup("fork");
    if (pid == 0) exec_child(request, child_fd, console_slave, report[1], &texts);

    // The parent.
    for (int& fd : child_fd) close_fd(&fd);
    close_fd(&report[1]);
    result.start_error = await_start(pid, request, report[0]);
    close_fd(&report[0]);
    if (!result.start_error.empty()) {
        close_all();
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(request.timeout_seconds));
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) set_cloexec(pidfd);
    for (int fd : {stdin_write, stdout_read, stderr_read, console_master}) {
        if (fd >= 0) set_nonblocking(fd);
    }
    size_t stdin_offset = 0;
    size_t console_offset = 0;
    const std::string console_keys = request.console.value_or(std::string());
    if (stdin_write >= 0 && request.in.bytes.empty()) close_fd(&stdin_write);

    int wait_status = 0;
    bool reaped = false;
    auto try_reap = [&] {
        pid_t r;
        do {
            r = ::waitpid(pid, &wait_status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) reaped = true;
    };

    const auto started = std::chrono::steady_clock::now();
    const auto read_from = [&](const Output& output) {
        return started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(output.pause_seconds));
    };
    const auto read_out_from = read_from(request.out);
    const auto read_err_from = read_from(request.err);
    const auto feed_from = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(request.in.pause_seconds));
    while (!reaped) {
        struct pollfd fds[6];
        int count = 0;
        auto add = [&](int fd, short events) {
            if (fd >= 0) fds[count++] = {fd, events, 0};
        };
        const auto now = std::chrono::steady_clock::now();
        if (now >= feed_from) add(stdin_write, POLLOUT);
        if (now >= read_out_from) add(stdout_read, POLLIN);
        if (now >= read_err_from) add(stderr_read, POLLIN);
        add(console_master, static_cast<short>(console_offset < console_keys.size() ? POLLIN | POLLOUT : POLLIN));
        add(pidfd, POLLIN);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            wait_status = status;
            reaped = true;
            result.timed_out = true;
            result.timeout_seconds = request.timeout_seconds;
            break;
        }
        int timeout_ms = static_cast<int>(std::min<long long>(left.count() + 1, pidfd >= 0 ? 1000 : 20));
        for (const auto from : {read_out_from, read_err_from, feed_from}) {
            if (now < from) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(from - now).count() + 1;
                timeout_ms = static_cast<int>(std::min<long long>(timeout_ms, wait));
            }
        }
        int ready = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
        if (ready < 0) {
            if (errno != EINTR) ::usleep(10000);  // the deadline still ends the loop
            ready = 0;
        }
        for (int i = 0; i < count && ready > 0; ++i) {
            if (fds[i].revents == 0) continue;
            int fd = fds[i].fd;
            if (fd == stdin_write) {
                if (!write_available(fd, request.in.bytes, &stdin_offset)) close_fd(&stdin_write);
            } else if (fd == stdout_read) {
                if (!read_available(fd, &result.out)) close_fd(&stdout_read);
            } else if (fd == stderr_read) {
                if (!read_available(fd, &result.err)) close_fd(&stderr_read);
            } else if (fd == console_master) {
                if ((fds[i].revents & POLLOUT) != 0) write_available(fd, console_keys, &console_offset);
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_available(fd, &result.console);
            }
        }
        try_reap();
    }
    close_fd(&pidfd);

    // The child is gone: what it wrote is all in the pipes and the terminal.
    close_fd(&stdin_write);
    if (stdout_read >= 0) read_available(stdout_read, &result.out);
    if (stderr_read >= 0) read_available(stderr_read, &result.err);
    if (console_master >= 0) {
        // With the last slave descriptor closed, the master reports EIO once
        // the terminal's buffered output has been read.
        close_fd(&console_slave);
        drain_console(console_master, &result.console);
    }
    close_all();

    if (!result.timed_out && WIFEXITED(wait_status)) {
        result.exited = true;
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

// ------------------------------------------------------ a run midway

LiveRun::LiveRun(const RunRequest& request) {
    ignore_sigpipe_once();
    ExecTexts texts;
    if (!build_exec(request, &texts, &start_error_)) return;
    int input[2], report[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        start_error_ = "pipe for standard input: " + errno_text(errno);
        return;
    }
    if (::pipe2(report, O_CLOEXEC) != 0) {
        start_error_ = "pipe for start-up report: " + errno_text(errno);
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    int child_fd[3] = {input[0], kNoFd, kNoFd};
    for (int i = 1; i <= 2; ++i) {
        const std::string path = files_ / (i == 1 ? "out" : "err");
        child_fd[i] = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    const pid_t pid = child_fd[1] < 0 || child_fd[2] < 0 ? -1 : ::fork();
    if (pid == 0) exec_child(request, child_fd, kNoFd, report[1], &texts);
    for (int fd : {child_fd[0], child_fd[1], child_fd[2], report[1]})
        if (fd >= 0) ::close(fd);
    if (pid < 0) {
        start_error_ = "output files or fork: " + errno_text(errno);
        ::close(input[1]);
    } else {
        start_error_ = await_start(pid, request, report[0]);
        if (start_error_.empty()) {
            pid_ = pid;
            input_ = input[1];
        } else {
            ::close(input[1]);
        }
    }
    ::close(report[0]);
}

LiveRun::~LiveRun() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    end_input();
}

bool LiveRun::feed(const std::string& bytes) {
    size_t done = 0;
    while (input_ >= 0 && done < bytes.size()) {
        ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return input_ >= 0;
}

void LiveRun::end_input() {
    close_fd(&input_);
}

std::string LiveRun::err() const {
    std::string text;
    int fd = ::open((files_ / "err").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) read_available(fd, &text);
    if (fd >= 0) ::close(fd);
    return text;
}

bool LiveRun::running() {
    if (pid_ <= 0 || reaped_) return false;
    pid_t r;
    do {
        r = ::waitpid(pid_, &wait_status_, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) reaped_ = true;
    return !reaped_;
}

bool LiveRun::wait_for_err(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (err().find(text) != std::string::npos) return true;
        if (!running() || std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(10000);
    }
}

RunResult LiveRun::finish(double seconds) {
    RunResult result;
    result.started = pid_ > 0;
    result.start_error = start_error_;
    if (!result.started) return result;
    end_input();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            result.timed_out = true;
            result.timeout_seconds = seconds;
            break;
        }
        ::usleep(10000);
    }
    if (!result.timed_out && WIFEXITED(wait_status_)) {
        result.exited = true;
        result.status = WEXITSTATUS(wait_status_);
    } else if (WIFSIGNALED(wait_status_)) {
        result.signal = WTERMSIG(wait_status_);
    }
    result.err = err();
    int fd = ::open((files_ / "out").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        read_available(fd, &result.out);
        ::close(fd);
    }
    return result;
}

// ------------------------------------------------------------ file system

TempDir::TempDir() {
    std::vector<char> text = temp_template("kep-e2e");
    const std::string pattern = text.data();
    if (::mkdtemp(text.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + pattern + ": " + errno_text(errno));
    path_ = text.data();
}

TempDir::~TempDir() {
    if (!keep_) remove_tree(path_);
}

bool write_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "can't create " << path << ": " << errno_text(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "can't write " << path << ": " << errno_text(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        ADD_FAILURE() << "can't close " << path << ": " << errno_text(errno);
        return false;
    }
    return true;
}

bool read_file(const std::string& path, std::string* bytes) {
    bytes->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "can't open " << path << ": " << errno_text(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ADD_FAILURE() << "can't read " << path << ": " << errno_text(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool set_mtime(const std::string& path, std::time_t when) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        ADD_FAILURE() << "can't set the time of " << path << ": " << errno_text(errno);
        return false;
    }
    return true;
}

namespace {

// The names in a directory, or false when it can't be read.
bool read_names(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    std::sort(names->begin(), names->end());
    return true;
}

}  // namespace

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (!read_names(path, &names)) ADD_FAILURE() << "can't list " << path << ": " << errno_text(errno);
    return names;
}

bool copy_tree(const std::string& from_dir, const std::string& to_dir) {
    std::vector<std::string> names;
    if (!read_names(from_dir, &names)) {
        ADD_FAILURE() << "can't list " << from_dir << ": " << errno_text(errno);
        return false;
    }
    for (const std::string& name : names) {
        const std::string from = from_dir + "/" + name;
        const std::string to = to_dir + "/" + name;
        struct stat st;
        if (::lstat(from.c_str(), &st) != 0) {
            ADD_FAILURE() << "can't stat " << from << ": " << errno_text(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(to.c_str(), 0700) != 0) {
                ADD_FAILURE() << "can't create directory " << to << ": " << errno_text(errno);
                return false;
            }
            if (!copy_tree(from, to)) return false;
        } else if (S_ISREG(st.st_mode)) {
            std::string bytes;
            if (!read_file(from, &bytes) || !write_file(to, bytes)) return false;
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
            ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size() ||
                ::symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0) {
                ADD_FAILURE() << "can't copy the symbolic link " << from << ": " << errno_text(errno);
                return false;
            }
            continue;
        } else {
            ADD_FAILURE() << "can't copy " << from << ": neither a file, a directory nor a symbolic link";
            return false;
        }
        // Permission bits last, so that a read-only directory is filled first.
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0) {
            ADD_FAILURE() << "can't set the mode of " << to << ": " << errno_text(errno);
            return false;
        }
    }
    return true;
}

bool set_tree_mtime(const std::string& dir, std::time_t when) {
    std::vector<std::string> names;
    if (!read_names(dir, &names)) {
        ADD_FAILURE() << "can't list " << dir << ": " << errno_text(errno);
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !set_tree_mtime(path, when)) return false;
        if (!set_mtime(path, when)) return false;
    }
    return true;
}

void remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        std::vector<std::string> names;
        if (read_names(path, &names)) {
            for (const std::string& name : names) remove_tree(path + "/" + name);
        }
        if (::rmdir(path.c_str()) != 0)
            std::fprintf(stderr, "warning: can't remove %s: %s\n", path.c_str(), errno_text(errno).c_str());
    } else if (::unlink(path.c_str()) != 0) {
        std::fprintf(stderr, "warning: can't remove %s: %s\n", path.c_str(), errno_text(errno).c_str());
    }
}

std::time_t utc_time(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return ::timegm(&fields);
}

// ------------------------------------------------------------- comparing

std::string visible(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte < 0x20) {
            text += '^';
            text += static_cast<char>(byte + 0x40);
        } else if (byte == 0x7F) {
            text += "^?";
        } else if (byte >= 0x80) {
            text += "\\x";
            text += hex[byte >> 4];
            text += hex[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

namespace {

constexpr size_t kContextBytes = 60;

std::string describe_byte(const std::string& bytes, size_t offset) {
    if (offset >= bytes.size()) return "end of data";
    char number[8];
    std::snprintf(number, sizeof number, "0x%02X", static_cast<unsigned char>(bytes[offset]));
    return std::string(number) + " '" + visible(bytes.substr(offset, 1)) + "'";
}

}  // namespace

::testing::AssertionResult bytes_equal(const char* expected_expr, const char* actual_expr,
                                       const std::string& expected, const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t offset = 0;
    while (offset < expected.size() && offset < actual.size() && expected[offset] == actual[offset]) ++offset;
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (expected[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const size_t from = offset > kContextBytes ? offset - kContextBytes : 0;
    const std::string lead = (from > 0 ? "..." : "") + visible(expected.substr(from, offset - from));
    auto tail = [&](const std::string& bytes) {
        std::string text = offset < bytes.size() ? visible(bytes.substr(offset, kContextBytes)) : "";
        if (offset + kContextBytes < bytes.size()) text += "...";
        else text += "<end>";
        return text;
    };
    return ::testing::AssertionFailure()
           << "bytes differ: " << expected_expr << " vs " << actual_expr << "\n"
           << "  expected " << expected.size() << " bytes, actual " << actual.size() << " bytes\n"
           << "  first difference at offset " << offset << " (line " << line << ", column "
           << offset - line_start + 1 << "): expected " << describe_byte(expected, offset) << ", actual "
           << describe_byte(actual, offset) << "\n"
           << "  expected: " << lead << tail(expected) << "\n"
           << "  actual:   " << lead << tail(actual) << "\n"
           << "            " << std::string(lead.size(), ' ') << "^\n";
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int two_digits(const char* p) {
    return (p[0] - '0') * 10 + (p[1] - '0');
}

bool one_of(const char* p, const char* names) {
    for (; *names != '\0'; names += 3) {
        if (std::strncmp(p, names, 3) == 0) return true;
    }
    return false;
}

// "Www Mmm dd hh:mm:ss yyyy" at p (24 bytes available).
bool is_ctime_date(const char* p) {
    if (!one_of(p, "SunMonTueWedThuFriSat") || p[3] != ' ') return false;
    if (!one_of(p + 4, "JanFebMarAprMayJunJulAugSepOctNovDec") || p[7] != ' ') return false;
    if (!is_digit(p[9])) return false;
    int day = p[8] == ' ' ? p[9] - '0' : is_digit(p[8]) ? two_digits(p + 8) : -1;
    if (day < 1 || day > 31 || p[10] != ' ') return false;
    for (int i : {11, 12, 14, 15, 17, 18, 20, 21, 22, 23}) {
        if (!is_digit(p[i])) return false;
    }
    return p[13] == ':' && p[16] == ':' && p[19] == ' ' && two_digits(p + 11) <= 23 &&
           two_digits(p + 14) <= 59 && two_digits(p + 17) <= 60;
}

}  // namespace

std::string normalise_dates(const std::string& text) {
    constexpr size_t kLength = sizeof kNormalDate - 1;
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.size() - i >= kLength && is_ctime_date(text.data() + i)) {
            result += kNormalDate;
            i += kLength;
        } else {
            result += text[i++];
        }
    }
    return result;
}

}  // namespace kep_test
