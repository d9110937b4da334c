// The spool file: the listing is written to it first, so that the table of
// contents, which needs the listing's page numbers, can go out ahead of it.
// It is tested against the free disk space once written, copied to standard
// output last, and deleted at a normal end.
//
// It is never opened through a symbolic link: a link planted under its
// name must not make us truncate or read the file it points to.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "page.h"
#include "run.h"

namespace {

constexpr char kSpoolFileName[] = "KEP$.TMP";
constexpr char kCantCreate[] = "%s: Can't open temp file!\n";
constexpr char kCantWrite[] = "%s: Can't write temp file!\n";
constexpr char kCantReopen[] = "%s: can't open temp file\n";
constexpr char kCantRead[] = "%s: can't read temp file\n";
constexpr char kWriteError[] = "%s: write error (1)\n";
constexpr char kNoSpace[] =
    "Insufficient Disk Space!\n                   \nMinimum of %lu bytes needed.                   \n"
    "%lu bytes are available\n                   \nDo You wish to continue? (Y/N)";
constexpr char kNoConsole[] = "\n%s: no answer from the console keyboard\n";

bool same_file(int fd, const struct stat& st) {
    struct stat other;
    return fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// A regular file of that name is emptied; anything else fails.  So does
// the file that standard input or standard output is: the run would read
// back what it writes and never end.
int create_spool(const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !same_file(STDIN_FILENO, st) &&
                  !same_file(STDOUT_FILENO, st);
    if (!usable || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void open_spool_file() {
    spool_name = kSpoolFileName;
    int fd = create_spool(spool_name);
    if (fd < 0) {
        std::fprintf(stderr, kCantCreate, program_name);
        end_process(1);
    }
    spool_stream.fd = fd;
    spool_stream.text_mode = true;
    spool_stream.write_failed = false;
    spool_stream.used = 0;
    current_output = &spool_stream;
}

void close_spool_file() {
    // A listing cut short by a full disk must not be printed as if whole.
    if (!out_close(&spool_stream)) {
        std::fprintf(stderr, kCantWrite, program_name);
        end_process(1);
    }
}

void check_spool_space() {
    disk_free(0, &disk_space);
    uint32_t available = free_bytes(&disk_space);
    find_first(spool_name, 0, &file_info);
    uint32_t needed = file_info.size;
    if (needed < available) return;

    std::fprintf(stderr, kNoSpace, static_cast<unsigned long>(needed), static_cast<unsigned long>(available));
    for (;;) {
        int key = read_key_echo();
        if (key < 0) {
            // No console to answer (a batch job): don't wait forever.
            std::fprintf(stderr, kNoConsole, program_name);
            unlink(spool_name);
            end_process(1);
        }
        if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
        if (key == 'N') exit_normally();
        if (key == 'Y') {
            std::fputs("\n\n", stderr);
            return;
        }
    }
}

void fail_standard_output_write() {
    std::fprintf(stderr, kWriteError, program_name);
    end_process(1);
}

void copy_spool_to_output() {
    int fd = open(spool_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, kCantReopen, program_name);
        end_process(1);
    }
    current_output = &stdout_stream;
    emit_code(&PrinterProfile::init);
    // Everything sent through the stream goes out before the listing.
    if (!out_flush(&stdout_stream)) fail_standard_output_write();

    char block[kCopyBlock];
    for (;;) {
        ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // A listing that can't be read back whole is not passed off as complete.
            std::fprintf(stderr, kCantRead, program_name);
            end_process(1);
        }
        if (got == 0) break;
        if (!write_all(STDOUT_FILENO, block, static_cast<size_t>(got))) fail_standard_output_write();
    }
    close(fd);
}
