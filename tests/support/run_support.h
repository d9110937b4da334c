// Running a program as a black box for the end-to-end tests: start it with
// an exact argument vector, environment, working directory and standard
// streams, capture everything it writes, and tell how it ended.  Also the
// temporary directories the runs happen in, and the gtest helpers that make
// a byte-exact comparison readable in a test log.
//
// A child always runs in a session of its own, so it has no controlling
// terminal (opening /dev/tty fails) unless the run asks for a console, in
// which case a pseudo-terminal becomes its controlling terminal: what the
// run types is waiting there as keys, and what the child writes to the
// terminal is captured.  The session is also the process group that is
// killed when a run exceeds its time limit.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kep_test {

// ------------------------------------------------------------------ runs

using Environment = std::map<std::string, std::string>;

// The environment that every run starts from: PATH (the caller's, or a
// default), TZ=UTC, LC_ALL=C, and sanitizer options that keep a leak report
// from failing a run while any other report still ends it.  Nothing else of
// the caller's environment is passed on.
Environment default_environment();

enum class InputKind {
    bytes,     // a pipe fed with `bytes`, then closed
    // The same pipe, set not to block, and fed only after `pause_seconds`:
    // until then the program finds nothing to read, and no end of input.
    bytes_late,
    dev_null,  // /dev/null
    file,      // the file at `path`, opened for reading
    closed,    // descriptor 0 not open at all
};

struct Input {
    InputKind kind = InputKind::dev_null;
    std::string bytes;
    std::string path;
    double pause_seconds = 0;

    static Input from_bytes(std::string data) { return {InputKind::bytes, std::move(data), {}}; }
    static Input from_bytes_late(std::string data, double pause) {
        return {InputKind::bytes_late, std::move(data), {}, pause};
    }
    static Input null() { return {InputKind::dev_null, {}, {}}; }
    static Input from_file(std::string file) { return {InputKind::file, {}, std::move(file)}; }
    static Input none() { return {InputKind::closed, {}, {}}; }
};

enum class OutputKind {
    capture,  // a pipe read into the result
    // The same pipe, set not to block at the program's end and read only
    // after `pause_seconds`, by when the program may well have filled it.
    capture_late,
    file,     // the file at `path`, opened write-only (created, truncated): e.g. /dev/full
    closed,   // the descriptor not open at all
    console,  // the console terminal of the run (which must have one): written there, read as `console`
};

struct Output {
    OutputKind kind = OutputKind::capture;
    std::string path;
    double pause_seconds = 0;

    static Output capture() { return {OutputKind::capture, {}}; }
    static Output capture_late(double pause) { return {OutputKind::capture_late, {}, pause}; }
    static Output to_file(std::string file) { return {OutputKind::file, std::move(file)}; }
    static Output none() { return {OutputKind::closed, {}}; }
    static Output terminal() { return {OutputKind::console, {}}; }
};

struct RunRequest {
    std::string program;             // path executed (no PATH search)
    std::string argv0;               // argv[0]; empty: `program`
    std::vector<std::string> args;   // argv[1..]; any bytes but NUL
    Environment env = default_environment();
    std::string cwd;                 // empty: the caller's
    Input in;
    Output out;
    Output err;
    // Keys typed on a console: when set, a pseudo-terminal in raw mode (no
    // echo, no line editing, no signals) is the child's controlling
    // terminal, with these bytes already typed.
    std::optional<std::string> console;
    // Signals the program starts with ignored (as under nohup); every other
    // one has its default action.
    std::vector<int> ignored_signals;
    double timeout_seconds = 60;
};

struct RunResult {
    std::string out;        // captured standard output
    std::string err;        // captured standard error
    std::string console;    // what the child wrote to its console
    bool started = false;   // false: the program could not be executed (see start_error)
    std::string start_error;
    bool exited = false;    // ended by exit(); `status` holds the exit status
    int status = -1;
    int signal = 0;         // the signal that killed it, when it didn't exit
    bool timed_out = false; // killed by the harness after the time limit
    double timeout_seconds = 0;

    // "exit status 1", "killed by signal 11 (Segmentation fault)",
    // "timed out after 60 s and killed", "could not start: ...".
    std::string describe() const;
};

// Runs the program and waits for it.  Standard output, standard error and
// the console are read concurrently with feeding standard input, so any
// amount of output is fine.  Once the child has exited, what is left in the
// pipes is read and the run ends, even if a process the child left behind
// still holds them open.
RunResult run(const RunRequest& request);

// The command line as a shell would need it, for failure messages.
std::string describe_command(const RunRequest& request);

// ------------------------------------------------------------ file system

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes, whatever the permissions inside.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Leaves the directory in place when the object goes.
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

// Each of these fails the current test (ADD_FAILURE) and returns false, or
// an empty result, when the operation fails.
bool write_file(const std::string& path, const std::string& bytes);
bool read_file(const std::string& path, std::string* bytes);
bool file_exists(const std::string& path);  // any kind of entry, links not followed
// Sets access and modification time; a symbolic link itself is changed, not its target.
bool set_mtime(const std::string& path, std::time_t when);
// The names in a directory, without "." and "..", in ascending byte order.
std::vector<std::string> list_dir(const std::string& path);
// Copies a tree (files, directories, symbolic links as links; permission
// bits kept) into an existing directory.
bool copy_tree(const std::string& from_dir, const std::string& to_dir);
// Sets the time of every entry below `dir` (not of `dir` itself).
bool set_tree_mtime(const std::string& dir, std::time_t when);
// Removes a file or a whole tree, making directories writable first.
void remove_tree(const std::string& path);

// A UTC calendar time as a time_t.
std::time_t utc_time(int year, int month, int day, int hour, int minute, int second);

// ------------------------------------------------------ a run midway

// A run that the test acts on while it goes: started as run() starts it,
// but with standard input a pipe that the test writes and ends, and
// standard output and error written to files that can be read at any
// moment (the request's in, out, err and console are not used).  A run
// still going when the object goes is killed.
class LiveRun {
public:
    explicit LiveRun(const RunRequest& request);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // false (with the reason in start_error()) when the program did not start.
    bool started() const { return pid_ > 0; }
    const std::string& start_error() const { return start_error_; }
    pid_t pid() const { return pid_; }
    // Writes to its standard input; false when it no longer reads.
    bool feed(const std::string& bytes);
    void end_input();
    // What it has written to standard error so far.
    std::string err() const;
    // Waits until its standard error holds `text`; false on timeout or
    // when the run ended without.
    bool wait_for_err(const std::string& text, double seconds = 20);
    // true while it has not ended (a stopped run has not).
    bool running();
    // Ends the input and waits for the end, killing the run after `seconds`.
    RunResult finish(double seconds = 60);

private:
    TempDir files_;
    std::string start_error_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
    int wait_status_ = 0;
};

// ------------------------------------------------------------- comparing

// `bytes` with every byte outside printable ASCII made visible: ^@ to ^_
// for control bytes (^I tab, ^J line feed, ^M carriage return, ^[ escape),
// ^? for DEL, \xNN above 127, and \\ for a backslash.
std::string visible(const std::string& bytes);

// For EXPECT_PRED_FORMAT2: equal byte strings, or a message with both
// lengths, the first differing offset (with its line and column) and about
// 60 bytes of each side around it, made visible.
::testing::AssertionResult bytes_equal(const char* expected_expr, const char* actual_expr,
                                       const std::string& expected, const std::string& actual);

// Replaces every date in the C library's ctime form without its line end
// ("Sat Aug 31 14:05:09 1991": weekday, month, day padded to 2 with a blank,
// hh:mm:ss, 4-digit year) by kNormalDate.
constexpr char kNormalDate[] = "Ddd Mmm dd hh:mm:ss yyyy";
std::string normalise_dates(const std::string& text);

}  // namespace kep_test

#define EXPECT_BYTES_EQ(expected, actual) \
    EXPECT_PRED_FORMAT2(::kep_test::bytes_equal, expected, actual)
#define ASSERT_BYTES_EQ(expected, actual) \
    ASSERT_PRED_FORMAT2(::kep_test::bytes_equal, expected, actual)
