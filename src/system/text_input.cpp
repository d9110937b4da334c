// The text-mode reader: input files and standard input, read in line
// pieces.
//
// A carriage return directly before a line feed is dropped, and a Ctrl-Z
// byte ends the input for good (so does end of file or a read error, which
// the stream keeps: a stream that has reported its end stays at its end).
// A buffer free of carriage returns, Ctrl-Z and NUL bytes is marked plain,
// and its lines can then be handed out where they lie.
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system.h"

namespace {

constexpr unsigned char kCtrlZ = 0x1A;
constexpr int kDefaultBufferSize = 8192;

unsigned char default_buffer[kDefaultBufferSize];  // files without a buffer of their own
unsigned char stdin_buffer[kDefaultBufferSize];
InStream stdin_stream;
bool stdin_ready = false;

void init_stream(InStream* in, int fd, unsigned char* buffer, int capacity) {
    in->fd = fd;
    in->buffer = buffer;
    in->capacity = capacity;
    in->start = 0;
    in->end = 0;
    in->at_end = false;
    in->read_failed = false;
    in->owns_buffer = false;
    in->plain = false;
    in->named = false;
    in->regular = false;
    in->device = 0;
    in->inode = 0;
    in->size = 0;
    in->modified = 0;
}

// Fills the buffer; false (and at_end) when nothing more can be read.
bool refill(InStream* in) {
    if (in->at_end || in->fd < 0) {
        in->at_end = true;
        return false;
    }
    const ssize_t got = read_waiting(in->fd, in->buffer, static_cast<size_t>(in->capacity));
    if (got <= 0) {
        in->at_end = true;
        in->read_failed = got < 0;
        return false;
    }
    in->start = 0;
    in->end = static_cast<int>(got);
    // Most text holds none of these bytes; then a line needs only its line
    // feed found, and it can be handed out where it lies.
    size_t n = static_cast<size_t>(got);
    in->plain = std::memchr(in->buffer, '\r', n) == nullptr && std::memchr(in->buffer, kCtrlZ, n) == nullptr &&
                std::memchr(in->buffer, '\0', n) == nullptr;
    return true;
}

}  // namespace

int read_line_piece(InStream* in, char* line, int max_chars) {
    int stored = 0;
    while (stored < max_chars) {
        if (in->start == in->end && !refill(in)) break;
        // Copy the bytes before the next line feed, carriage return or
        // Ctrl-Z at once.
        const unsigned char* p = in->buffer + in->start;
        int run = in->end - in->start;
        if (run > max_chars - stored) run = max_chars - stored;
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(run));
        size_t span = nl != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) : static_cast<size_t>(run);
        if (!in->plain) {
            const void* cr = std::memchr(p, '\r', span);
            if (cr != nullptr) span = static_cast<size_t>(static_cast<const unsigned char*>(cr) - p);
            const void* cz = std::memchr(p, kCtrlZ, span);
            if (cz != nullptr) span = static_cast<size_t>(static_cast<const unsigned char*>(cz) - p);
        }
        int i = static_cast<int>(span);
        std::memcpy(line + stored, p, span);
        stored += i;
        in->start += i;
        if (i == run) continue;
        unsigned char c = p[i];
        ++in->start;
        if (c == kCtrlZ) {
            // What follows it in the buffer is never read.
            in->start = in->end;
            in->at_end = true;
            break;
        }
        if (c == '\r') {
            if (in->start == in->end) refill(in);
            if (in->start < in->end && in->buffer[in->start] == '\n') continue;  // CR LF: keep the LF only
            line[stored++] = '\r';
            continue;
        }
        line[stored++] = '\n';
        break;
    }
    line[stored] = '\0';
    return stored;
}

int read_chars(InStream* in, char* text, int max_chars) {
    int stored = 0;
    while (stored < max_chars) {
        int got = read_line_piece(in, text + stored, max_chars - stored);
        if (got == 0) break;
        stored += got;
    }
    text[stored] = '\0';
    return stored;
}

bool open_input_file(InStream* in, const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    init_stream(in, fd, default_buffer, kDefaultBufferSize);
    in->named = true;
    in->regular = S_ISREG(st.st_mode);
    in->device = static_cast<uint64_t>(st.st_dev);
    in->inode = static_cast<uint64_t>(st.st_ino);
    in->size = static_cast<uint64_t>(st.st_size);
    in->modified = static_cast<int64_t>(st.st_mtime);
    return true;
}

bool set_input_buffer(InStream* in, int bytes) {
    if (bytes <= 0) return false;
    auto* block = static_cast<unsigned char*>(allocate_memory(static_cast<size_t>(bytes)));
    if (block == nullptr) return false;
    in->buffer = block;
    in->capacity = bytes;
    in->owns_buffer = true;
    return true;
}

void close_input(InStream* in) {
    if (in->fd >= 0 && in != &stdin_stream) close(in->fd);
    if (in->owns_buffer) release_memory(in->buffer);
    init_stream(in, -1, default_buffer, kDefaultBufferSize);
}

InStream* standard_input() {
    if (!stdin_ready) {
        init_stream(&stdin_stream, STDIN_FILENO, stdin_buffer, kDefaultBufferSize);
        stdin_ready = true;
    }
    return &stdin_stream;
}

void reset_input_streams() {
    stdin_ready = false;
}
