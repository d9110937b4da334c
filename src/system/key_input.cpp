// One key from the console keyboard, for the yes/no prompt.  The key is
// read from /dev/tty (never standard input, which may be the source text),
// without waiting for Enter, and echoed back there when it is printable.
// A key that sends an escape sequence (a cursor, function or keypad key)
// is one key, a key without a character: its bytes are read with it and
// neither echoed nor taken for keys of their own, so that the keypad's
// "." (ESC O n) is not an "n".
//
// While the key is awaited the terminal is in that mode, and the signals
// that would leave it so are caught: a quit, an alarm, a CPU limit, a
// fault and every other one whose default action ends the process restore
// the mode and end it as the signal would; a stop (Ctrl-Z) restores it for
// the shell, stops, and sets it again when the process is continued.  The
// run driver's own handlers for an interrupt, a termination request and a
// hang-up restore it through restore_console_mode.  A signal that is
// ignored stays ignored.  All that the handlers read is set before they
// are installed or guarded by a volatile sig_atomic_t flag.
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "ending_signals.h"
#include "system.h"

namespace {

struct termios saved_mode;           // the mode before the prompt
struct termios key_mode;             // single keys, no echo
volatile sig_atomic_t tty_fd = -1;   // the console while the prompt has it
volatile sig_atomic_t mode_changed;  // 1 while key_mode is (meant to be) set

constexpr unsigned char kEscape = 0x1B;

// Whether the prompt catches sig: every signal but those the run driver
// catches itself, those that can't be caught, those whose default is to
// do nothing (SIGCONT aside, which sets the mode again), and the stops of
// a background job that touches the terminal, which a handler touching it
// again would only repeat.
bool caught_at_prompt(int sig) {
    switch (sig) {
        case SIGINT:
        case SIGTERM:
        case SIGHUP:
        case SIGKILL:
        case SIGSTOP:
        case SIGCHLD:
        case SIGURG:
        case SIGWINCH:
        case SIGTTIN:
        case SIGTTOU:
            return false;
        default:
            return true;
    }
}

void set_signal(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void unblock_and_raise(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void set_key_mode() {
    if (mode_changed) tcsetattr(tty_fd, TCSANOW, &key_mode);
}

void on_prompt_signal(int sig) {
    int saved_errno = errno;
    if (sig == SIGCONT) {
        set_key_mode();
    } else if (sig == SIGTSTP) {
        restore_console_mode();
        set_signal(SIGTSTP, SIG_DFL);
        unblock_and_raise(SIGTSTP);  // stopped here until continued
        set_signal(SIGTSTP, on_prompt_signal);
        set_key_mode();
    } else {
        restore_console_mode();
        end_as_signal_would(sig);
    }
    errno = saved_errno;
}

// One byte from the console, in whatever mode it is in; false when none came.
bool read_byte(int fd, unsigned char* byte) {
    ssize_t got;
    do {
        got = read(fd, byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

// Reads the rest of an escape sequence whose ESC was read: "[" or "O",
// parameters (bytes 0x20 to 0x3F) and a final byte (0x40 to 0x7E); "[["
// and one letter (a function key of the Linux console); the same after a
// second ESC (the key with Alt); or one byte (another key with Alt).  A
// terminal sends a key's sequence at once: a byte that does not follow
// within a tenth of a second is not part of it, so an Escape key alone
// reads nothing more, and a key typed within that time after it is taken
// for Alt with that key.
void pass_over_escape_sequence(int fd) {
    constexpr int kSequenceMax = 32;  // no key sends more
    key_mode.c_cc[VMIN] = 0;
    key_mode.c_cc[VTIME] = 1;
    tcsetattr(fd, TCSANOW, &key_mode);
    unsigned char byte = 0;
    bool more = read_byte(fd, &byte);
    if (more && byte == kEscape) more = read_byte(fd, &byte);
    if (more && (byte == '[' || byte == 'O')) {
        const unsigned char introducer = byte;
        for (int i = 0; i < kSequenceMax && read_byte(fd, &byte); ++i) {
            if (i == 0 && introducer == '[' && byte == '[') {
                read_byte(fd, &byte);
                break;
            }
            if (byte < 0x20 || byte > 0x3F) break;
        }
    }
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
}

}  // namespace

void restore_console_mode() {
    if (mode_changed) tcsetattr(tty_fd, TCSANOW, &saved_mode);
}

int16_t read_key_echo() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (tcgetattr(fd, &saved_mode) != 0) {
        close(fd);
        return -1;
    }
    key_mode = saved_mode;
    key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    tty_fd = fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mode_changed = 1;

    struct sigaction previous[NSIG];
    bool caught[NSIG] = {};
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!caught_at_prompt(sig) || sigaction(sig, nullptr, &previous[sig]) != 0) continue;
        if (previous[sig].sa_handler == SIG_IGN) continue;
        set_signal(sig, on_prompt_signal);
        caught[sig] = true;
    }
    tcsetattr(fd, TCSANOW, &key_mode);

    unsigned char key = 0;
    const bool got = read_byte(fd, &key);
    if (got && key == kEscape) pass_over_escape_sequence(fd);

    restore_console_mode();
    mode_changed = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (caught[sig]) sigaction(sig, &previous[sig], nullptr);
    }
    tty_fd = -1;
    if (got && key >= 0x20 && key <= 0x7E) write_whole(fd, &key, 1);
    close(fd);
    return got ? static_cast<int16_t>(key) : static_cast<int16_t>(-1);
}
