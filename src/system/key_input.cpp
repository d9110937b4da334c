// One key from the console keyboard, for the yes/no prompt.  The key is
// read from /dev/tty (never standard input, which may be the source text),
// without waiting for Enter, and echoed back there.  The terminal's mode
// is restored afterwards, also when a signal ends the process meanwhile.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "system.h"

namespace {

int tty_fd = -1;
struct termios saved_mode;
constexpr int kCaughtSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void restore_and_die(int sig) {
    if (tty_fd >= 0) tcsetattr(tty_fd, TCSANOW, &saved_mode);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int16_t read_key_echo() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (tcgetattr(fd, &saved_mode) != 0) {
        close(fd);
        return -1;
    }
    struct termios raw = saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tty_fd = fd;
    void (*previous[4])(int);
    for (int i = 0; i < 4; ++i) previous[i] = std::signal(kCaughtSignals[i], restore_and_die);
    tcsetattr(fd, TCSANOW, &raw);

    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(fd, &key, 1);
    } while (got < 0 && errno == EINTR);

    tcsetattr(fd, TCSANOW, &saved_mode);
    for (int i = 0; i < 4; ++i) std::signal(kCaughtSignals[i], previous[i]);
    tty_fd = -1;
    if (got == 1) write_all(fd, &key, 1);
    close(fd);
    return got == 1 ? static_cast<int16_t>(key) : static_cast<int16_t>(-1);
}
