// Byte streams in the text mode that printer output relies on.
//
// Reading: a carriage return directly before a line feed is dropped, and a
// Ctrl-Z byte ends the input for good (so does end of file or a read error:
// a stream that has reported its end stays at its end).  Writing: on a
// text-mode stream every line feed goes out as carriage return + line feed;
// a lone carriage return stays one byte.  Printer codes go through
// out_bytes, untranslated.  Output is gathered in a large buffer and leaves
// in few writes.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system.h"

OutStream spool_stream;
OutStream stdout_stream;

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
    in->owns_buffer = false;
    in->plain = false;
}

// Fills the buffer; false (and at_end) when nothing more can be read.
bool refill(InStream* in) {
    if (in->at_end || in->fd < 0) {
        in->at_end = true;
        return false;
    }
    ssize_t got;
    do {
        got = read(in->fd, in->buffer, static_cast<size_t>(in->capacity));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        in->at_end = true;
        return false;
    }
    in->start = 0;
    in->end = static_cast<int>(got);
    // Most text holds neither byte; then a line needs only its line feed found.
    size_t n = static_cast<size_t>(got);
    in->plain = std::memchr(in->buffer, '\r', n) == nullptr && std::memchr(in->buffer, kCtrlZ, n) == nullptr;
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

// ------------------------------------------------------------------ output

bool write_all(int fd, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t put = write(fd, p, length);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        p += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}

namespace {

void drain(OutStream* out) {
    if (out->used == 0) return;
    if (out->fd < 0 || !write_all(out->fd, out->buffer, out->used)) out->write_failed = true;
    out->used = 0;
}

void put_raw_slow(OutStream* out, const char* bytes, size_t length) {
    drain(out);
    if (length > kOutBufferSize) {
        if (out->fd < 0 || !write_all(out->fd, bytes, length)) out->write_failed = true;
        return;
    }
    std::memcpy(out->buffer, bytes, length);
    out->used = length;
}

inline void put_raw(OutStream* out, const char* bytes, size_t length) {
    if (length > kOutBufferSize - out->used) {
        put_raw_slow(out, bytes, length);
        return;
    }
    std::memcpy(out->buffer + out->used, bytes, length);
    out->used += length;
}

}  // namespace

void out_bytes(OutStream* out, const void* bytes, size_t length) {
    put_raw(out, static_cast<const char*>(bytes), length);
}

void out_text(OutStream* out, const char* text, size_t length) {
    if (!out->text_mode) {
        put_raw(out, text, length);
        return;
    }
    while (length > 0) {
        const void* nl = std::memchr(text, '\n', length);
        size_t run = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : length;
        put_raw(out, text, run);
        if (nl == nullptr) return;
        put_raw(out, "\r\n", 2);
        text += run + 1;
        length -= run + 1;
    }
}

void out_line(OutStream* out, const char* text, size_t length) {
    const char* end = out->text_mode ? "\r\n" : "\n";
    size_t end_length = out->text_mode ? 2 : 1;
    if (length + 2 <= kOutBufferSize - out->used) {
        std::memcpy(out->buffer + out->used, text, length);
        std::memcpy(out->buffer + out->used + length, end, end_length);
        out->used += length + end_length;
        return;
    }
    put_raw(out, text, length);
    put_raw(out, end, end_length);
}

void out_string(OutStream* out, const char* text) {
    out_text(out, text, std::strlen(text));
}

void out_repeat(OutStream* out, char c, int count) {
    if (count <= 0) return;
    char chunk[64];
    std::memset(chunk, c, sizeof chunk);
    while (count > 0) {
        int n = count < static_cast<int>(sizeof chunk) ? count : static_cast<int>(sizeof chunk);
        out_text(out, chunk, static_cast<size_t>(n));
        count -= n;
    }
}

namespace {

// What out_format writes, gathered as it stands and handed on to out_text
// a buffer at a time, so that a short line costs one pass.
struct Gathered {
    OutStream* out;
    size_t used;
    char text[1024];
};

void gather(Gathered& g, const char* bytes, size_t length) {
    if (length <= 16 && sizeof g.text - g.used >= length) {  // the usual short piece
        for (size_t i = 0; i < length; ++i) g.text[g.used + i] = bytes[i];
        g.used += length;
        return;
    }
    while (length > 0) {
        if (g.used == sizeof g.text) {
            out_text(g.out, g.text, g.used);
            g.used = 0;
        }
        size_t n = sizeof g.text - g.used < length ? sizeof g.text - g.used : length;
        std::memcpy(g.text + g.used, bytes, n);
        g.used += n;
        bytes += n;
        length -= n;
    }
}

void gather_blanks(Gathered& g, int count) {
    static const char blanks[] = "                                ";
    while (count > 0) {
        int n = count < static_cast<int>(sizeof blanks - 1) ? count : static_cast<int>(sizeof blanks - 1);
        gather(g, blanks, static_cast<size_t>(n));
        count -= n;
    }
}

// One conversion of out_format: the text of its value, then padded.
void put_field(Gathered& g, const char* text, size_t length, bool left, int width) {
    int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
    if (!left) gather_blanks(g, pad);
    gather(g, text, length);
    if (left) gather_blanks(g, pad);
}

// Decimal digits of magnitude, at least min_digits of them, with a sign;
// zero padding goes between the sign and the digits.
size_t format_integer(char* buf, unsigned long magnitude, bool negative, int min_digits,
                      bool zero_pad, int width, bool left) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (min_digits == 0 && n == 1 && digits[0] == '0') n = 0;  // "%.0d" of 0 prints nothing
    int zeros = min_digits > n ? min_digits - n : 0;
    if (zero_pad && !left && min_digits < 0) {
        int room = width - n - (negative ? 1 : 0);
        if (room > zeros) zeros = room;
    }
    size_t len = 0;
    if (negative) buf[len++] = '-';
    while (zeros-- > 0) buf[len++] = '0';
    while (n > 0) buf[len++] = digits[--n];
    return len;
}

}  // namespace

void out_format(OutStream* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Gathered g;
    g.out = out;
    g.used = 0;
    const char* p = format;
    while (*p != '\0') {
        const char* pct = p;
        while (*pct != '%' && *pct != '\0') ++pct;
        if (pct != p) gather(g, p, static_cast<size_t>(pct - p));
        if (*pct == '\0') break;
        p = pct + 1;
        if (*p == '%') {
            gather(g, "%", 1);
            ++p;
            continue;
        }
        bool left = false, zero = false;
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zero = true;
            else break;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
        }
        bool is_long = false;
        if (*p == 'l') {
            is_long = true;
            ++p;
        }
        char conv = *p;
        if (conv == '\0') break;
        ++p;
        char buf[48];
        if (conv == 's') {
            const char* s = va_arg(args, const char*);
            size_t len = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
            put_field(g, s, len, left, width);
        } else if (conv == 'd') {
            long v = is_long ? va_arg(args, long) : va_arg(args, int);
            unsigned long m = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            size_t len = format_integer(buf, m, v < 0, precision, zero, width, left);
            put_field(g, buf, len, left, width);
        } else if (conv == 'u') {
            unsigned long v = is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
            size_t len = format_integer(buf, v, false, precision, zero, width, left);
            put_field(g, buf, len, left, width);
        }
    }
    va_end(args);
    out_text(out, g.text, g.used);
}

bool out_flush(OutStream* out) {
    drain(out);
    return !out->write_failed;
}

bool out_close(OutStream* out) {
    bool ok = out_flush(out);
    if (out->fd >= 0 && close(out->fd) != 0) ok = false;
    out->fd = -1;
    return ok;
}

void reset_streams() {
    spool_stream.fd = -1;
    spool_stream.text_mode = true;
    spool_stream.write_failed = false;
    spool_stream.used = 0;
    stdout_stream.fd = STDOUT_FILENO;
    stdout_stream.text_mode = true;
    stdout_stream.write_failed = false;
    stdout_stream.used = 0;
    stdin_ready = false;
}
