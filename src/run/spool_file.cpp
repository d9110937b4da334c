// The spool file: the listing is written to it first, so that the table of
// contents, which needs the listing's page numbers, can go out ahead of it.
// It is tested against the free disk space once written, copied to standard
// output last, and deleted at a normal end.
//
// Its name is fixed, so runs in one directory and other users who may write
// there meet at it.  A run therefore takes the name as follows: it creates
// the file anew (mode 0600) or opens what is there, never through a
// symbolic link and without emptying it; takes an exclusive flock on it,
// waiting (and saying so once) while another run holds it; and checks that
// the name still refers to the file it holds, starting again if another run
// deleted or replaced it meanwhile.  A file it found there is used only
// when it is a regular file with one link, of the effective user, and not
// standard input or output; anything else is refused and left alone.  Such
// a file, left by an earlier run, is not emptied but replaced: unlinked
// under its lock, a new one made and locked, and only then the old lock
// let go, so that whoever still holds the old file never sees the new
// listing.  The lock is held by a descriptor of its own until the process
// ends (or the records are reset, between the runs of a test); the
// disk-space check and the copy check against it that they see this run's
// file.  Where the file system has no locks, the run goes on without.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_classes.h"
#include "page.h"
#include "run.h"

namespace {

constexpr char kSpoolFileName[] = "KEP$.TMP";
constexpr char kCantCreate[] = "%s: Can't open temp file!\n";
constexpr char kWaiting[] = "%s: waiting for another run in this directory to finish with KEP$.TMP\n";
constexpr char kCantWrite[] = "%s: Can't write temp file!\n";
constexpr char kCantReopen[] = "%s: can't open temp file\n";
constexpr char kCantRead[] = "%s: can't read temp file\n";
constexpr char kWriteError[] = "%s: write error (1)\n";
constexpr char kNoSpace[] =
    "Insufficient Disk Space!\n                   \nMinimum of %lu bytes needed.                   \n"
    "%lu bytes are available\n                   \nDo You wish to continue? (Y/N)";
constexpr char kNoConsole[] = "\n%s: no answer from the console keyboard\n";

int lock_fd = -1;             // this run's spool file, locked, open until the process ends
struct stat spool_identity;   // its device and inode
bool told_waiting = false;    // the waiting message is out
// Set once the file under the name is this run's own, cleared once it is
// deleted: what a signal handler may delete.
volatile sig_atomic_t spool_owned = 0;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_descriptor_of(int fd, const struct stat& st) {
    struct stat other;
    return fstat(fd, &other) == 0 && same_file(other, st);
}

// A file found under the name that this run may replace.  Standard input
// or output would be read back while it is written and never end.
bool replaceable(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() && !is_descriptor_of(STDIN_FILENO, st) &&
           !is_descriptor_of(STDOUT_FILENO, st);
}

// Takes the exclusive lock, waiting for another run if need be.  False
// only when locking fails for another reason than missing support.
bool lock_spool(int fd) {
    int result = flock(fd, LOCK_EX | LOCK_NB);
    if (result != 0 && errno == EWOULDBLOCK) {
        if (!told_waiting) put_message(kWaiting, program_name);
        told_waiting = true;
        do {
            result = flock(fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
    }
    return result == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
}

// true when the name still refers to the file that fd holds; st gets its figures.
bool still_named(int fd, struct stat* st) {
    struct stat named;
    return fstat(fd, st) == 0 && lstat(kSpoolFileName, &named) == 0 && same_file(*st, named);
}

// The descriptor of a fresh spool file of this run's own, locked; -1 when
// the name can't be had.
int take_spool_name() {
    int old_fd = -1;  // a replaced file, whose lock is let go once the new one is held
    int fd = -1;
    for (;;) {
        // A file made here is this run's own from the moment it exists: the
        // signals are held off until it is marked so, and none can come
        // between and leave it behind.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
        fd = open(kSpoolFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool fresh = fd >= 0;
        const int open_error = errno;
        if (fresh && fstat(fd, &spool_identity) == 0) spool_owned = 1;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        errno = open_error;
        if (!fresh && errno == EEXIST) {
            fd = open(kSpoolFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // gone since: try again
        }
        if (fd < 0) break;
        struct stat st;
        // A file that can't be ours is refused before any wait for its lock.
        if (fstat(fd, &st) != 0 || (!fresh && !replaceable(st)) || !lock_spool(fd)) break;
        if (!still_named(fd, &st)) {
            spool_owned = 0;  // another run has taken the name since
            close(fd);
            continue;
        }
        if (!fresh) {
            // Gone already (its run, ended meanwhile, took it away): the
            // name is free all the same.
            if (!replaceable(st) || (unlink(kSpoolFileName) != 0 && errno != ENOENT)) break;
            if (old_fd >= 0) close(old_fd);
            old_fd = fd;
            continue;
        }
        if (old_fd >= 0) close(old_fd);
        spool_identity = st;
        return fd;
    }
    if (fd >= 0) close(fd);
    if (old_fd >= 0) close(old_fd);
    return -1;
}

// The ways of copying the spool file from its offset to standard output's
// that the kernel offers, each a step of at most `count` bytes: the bytes
// moved, 0 at the end of the file, -1 with errno.
ssize_t copy_between_files(int fd, size_t count) {
    return copy_file_range(fd, nullptr, STDOUT_FILENO, nullptr, count, 0);
}

ssize_t send_to_output(int fd, size_t count) {
    return sendfile(STDOUT_FILENO, fd, nullptr, count);
}

// Copies with one of them until `left` bytes are moved; returns what is
// left.  A way that fails, or stops short, leaves the rest, from the
// offsets it reached, to the next: the kernel refuses some outputs (a
// terminal, a file opened for appending) and some pairs of file systems,
// and the error of a write that really fails comes back from write itself,
// which alone decides, as it does between a failed read and a failed write.
off_t copy_in_kernel(int fd, off_t left, ssize_t (*copy_step)(int, size_t)) {
    constexpr off_t kStepMax = 1 << 30;
    while (left > 0) {
        ssize_t moved = copy_step(fd, static_cast<size_t>(left < kStepMax ? left : kStepMax));
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
        left -= moved;
    }
    return left;
}

// Reads the spool file to its end and writes it out, a block at a time.
void copy_in_blocks(int fd) {
    static char block[kCopyBlock];
    for (;;) {
        const ssize_t got = read_waiting(fd, block, sizeof block);
        if (got < 0) {
            // A listing that can't be read back whole is not passed off as complete.
            put_message(kCantRead, program_name);
            end_process(1);
        }
        if (got == 0) break;
        if (!write_whole(STDOUT_FILENO, block, static_cast<size_t>(got))) fail_standard_output_write();
    }
}

}  // namespace

void open_spool_file() {
    spool_name = kSpoolFileName;
    int fd = take_spool_name();
    int held = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
    if (held < 0) {
        // A file made here is of no use without its lock.
        discard_spool_file();
        if (fd >= 0) close(fd);
        put_message(kCantCreate, program_name);
        end_process(1);
    }
    lock_fd = held;
    spool_owned = 1;
    spool_stream.fd = fd;
    spool_stream.text_mode = true;
    spool_stream.write_failed = false;
    spool_stream.used = 0;
    current_output = &spool_stream;
}

void close_spool_file() {
    // A listing cut short by a full disk must not be printed as if whole,
    // nor kept.
    if (!out_close(&spool_stream)) {
        discard_spool_file();
        put_message("\n");
        put_message(kCantWrite, program_name);
        end_process(1);
    }
}

void discard_spool_file() {
    if (spool_owned == 0) return;
    // Only while the name is still this run's file: where someone deleted
    // it meanwhile, another run may have taken the name since.  Owned until
    // it is gone, so that a signal meanwhile deletes it all the same.
    struct stat named;
    if (lstat(kSpoolFileName, &named) == 0 && same_file(named, spool_identity)) unlink(kSpoolFileName);
    spool_owned = 0;
}

void reset_spool_state() {
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
    told_waiting = false;
    spool_owned = 0;
}

void check_spool_space() {
    // Both to 64 bits: a listing of 4 GiB or more on a disk with room for
    // it must not be taken for one that fills the disk.
    uint64_t available = free_bytes(&disk_space);  // what a failed query leaves
    disk_free_bytes(0, &available);
    struct stat st;  // this run's spool file, through the descriptor that holds it
    uint64_t needed = fstat(lock_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (needed < available) return;

    put_message(kNoSpace, static_cast<unsigned long>(needed), static_cast<unsigned long>(available));
    for (;;) {
        int key = read_key_echo();
        if (key < 0) {
            // No console to answer (a batch job): don't wait forever.
            put_message(kNoConsole, program_name);
            discard_spool_file();
            end_process(1);
        }
        key = static_cast<unsigned char>(to_upper_case(static_cast<char>(key)));
        if (key == 'N') exit_normally();
        if (key == 'Y') {
            put_message("\n\n");
            return;
        }
    }
}

void fail_standard_output_write() {
    put_message(kWriteError, program_name);
    end_process(1);
}

void copy_spool_to_output() {
    int fd = open(spool_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !same_file(st, spool_identity))) {
        // Put there by someone else since: not this run's listing.
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        put_message(kCantReopen, program_name);
        end_process(1);
    }
    current_output = &stdout_stream;
    emit_code(&PrinterProfile::init);
    // Everything sent through the stream goes out before the listing.
    if (!out_flush(&stdout_stream)) fail_standard_output_write();

    // The kernel moves what it can without the bytes passing through here;
    // read and write in blocks take the rest.
    off_t left = st.st_size;
    left = copy_in_kernel(fd, left, copy_between_files);
    left = copy_in_kernel(fd, left, send_to_output);
    if (left != 0) copy_in_blocks(fd);
    close(fd);
}
