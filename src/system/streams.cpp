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

// One array serves every stream that open_input_file prepares, so two files open at once, both
// without set_input_buffer, would overwrite each other's unread bytes.
unsigned char default_buffer[kDefaultBufferSize];  // files without a buffer of their own
// Standard input keeps its unread bytes between reads of other files, so it can't share
// default_buffer.
unsigned char stdin_buffer[kDefaultBufferSize];
InStream stdin_stream;
bool stdin_ready = false;

// Only overwrites the fields: it neither closes a descriptor nor releases an owned buffer, so
// close_input does both before calling it. With start equal to end the stream counts as empty, and
// the first read goes to refill.
void init_stream(InStream* in, int fd, unsigned char* buffer, int capacity) {
    in->fd = fd;
    in->buffer = buffer;
    in->capacity = capacity;
    in->start = 0;
    in->end = 0;
    in->at_end = false;
    in->owns_buffer = false;
    in->plain = false;
    in->device = 0;
    in->inode = 0;
}

// Fills the buffer; false (and at_end) when nothing more can be read.
bool refill(InStream* in) {
    // Once the end is reported no further read is tried, since a terminal could deliver more after
    // its end of file. A closed stream, whose fd is -1, ends here too.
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
    // The new bytes overwrite the old ones from index 0, so callers refill only when start has
    // reached end.
    in->start = 0;
    in->end = static_cast<int>(got);
    // Most text holds none of these bytes; then a line needs only its line
    // feed found, and it can be handed out where it lies.
    size_t n = static_cast<size_t>(got);
    // The flag covers the whole fill, not one line: a single such byte anywhere sends every line
    // of this buffer through the slower searches.
    in->plain = std::memchr(in->buffer, '\r', n) == nullptr && std::memchr(in->buffer, kCtrlZ, n) == nullptr &&
                std::memchr(in->buffer, '\0', n) == nullptr;
    return true;
}

}  // namespace

// Stores at most max_chars characters and then a NUL, so line needs max_chars + 1 bytes. The line
// feed is kept, which tells a finished line from one that goes on: with max_chars 4, "abcdef\n"
// comes back as "abcd" and then "ef\n". For a positive max_chars, 0 means the end of input, as an
// empty line still gives 1.
int read_line_piece(InStream* in, char* line, int max_chars) {
    int stored = 0;
    while (stored < max_chars) {
        if (in->start == in->end && !refill(in)) break;
        // Copy the bytes before the next line feed, carriage return or
        // Ctrl-Z at once.
        const unsigned char* p = in->buffer + in->start;
        int run = in->end - in->start;
        // Capping the run by the room left also guarantees a free place for the one carriage
        // return or line feed stored after the span.
        if (run > max_chars - stored) run = max_chars - stored;
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(run));
        size_t span = nl != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - p) : static_cast<size_t>(run);
        // Each search looks only at the bytes before the stop found so far, so span ends at
        // whichever of the three comes first.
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
        // No stop byte in the run: either the piece is full or the buffer is used up, and the
        // loop's condition and its refill settle which.
        if (i == run) continue;
        unsigned char c = p[i];
        ++in->start;
        if (c == kCtrlZ) {
            // What follows it in the buffer is never read.
            in->start = in->end;
            // The flag is needed besides the emptied buffer, or the next call would refill and
            // read on past the Ctrl-Z.
            in->at_end = true;
            break;
        }
        if (c == '\r') {
            // A carriage return may be the last byte of the buffer, with its line feed still to be
            // read. Refilling is harmless to the line, as the bytes before it are already copied.
            // If nothing follows, start still equals end and the carriage return is kept as a lone
            // one.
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

// Hands out the line inside the stream's buffer when all of it lies there, with its line feed
// replaced by a NUL; that text lasts only until the buffer is refilled or released. The count then
// leaves the line feed out, whereas the fallback through read_line_piece stores and counts it. So
// an empty line found in place gives 0 with a pointer into the buffer, while the end of input
// gives 0 with line itself.
char* read_line_in_place(InStream* in, char* line, int max_chars, int* got) {
    if (in->plain && in->start < in->end) {
        char* p = reinterpret_cast<char*>(in->buffer + in->start);
        int run = in->end - in->start;
        if (run > max_chars) run = max_chars;
        auto* nl = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(run)));
        if (nl != nullptr) {
            *nl = '\0';
            *got = static_cast<int>(nl - p);
            in->start += *got + 1;
            return p;
        }
    }
    *got = read_line_piece(in, line, max_chars);
    return line;
}

// Reads on across line ends until max_chars are stored or the input ends; each piece overwrites
// the NUL of the one before. text needs max_chars + 1 bytes.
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
    // Opening a directory for reading succeeds, so it has to be turned away here rather than at
    // the first read.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    init_stream(in, fd, default_buffer, kDefaultBufferSize);
    // Set after init_stream, which clears both fields.
    in->device = static_cast<uint64_t>(st.st_dev);
    in->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// Belongs between opening and the first read: start and end are left alone and bytes already
// buffered are not carried over. On failure the stream keeps the buffer it had.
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
    // Descriptor 0 stays open for the process. The closed standard input stream has fd -1 and
    // reports its end until reset_streams lets standard_input set it up again.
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

// The buffer is emptied even when the write fails, so later output still finds room; the bytes are
// lost and write_failed keeps the fact for out_flush and out_close.
void drain(OutStream* out) {
    if (out->used == 0) return;
    if (out->fd < 0 || !write_all(out->fd, out->buffer, out->used)) out->write_failed = true;
    out->used = 0;
}

void put_raw_slow(OutStream* out, const char* bytes, size_t length) {
    // What was gathered earlier must leave first to keep the bytes in order. After that a piece
    // larger than the whole buffer is written directly, and one that fits starts the buffer anew.
    drain(out);
    if (length > kOutBufferSize) {
        if (out->fd < 0 || !write_all(out->fd, bytes, length)) out->write_failed = true;
        return;
    }
    std::memcpy(out->buffer, bytes, length);
    out->used = length;
}

inline void put_raw(OutStream* out, const char* bytes, size_t length) {
    // Compared by subtraction because used never passes kOutBufferSize, while used + length could
    // wrap for a huge length.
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
    // Each round writes one line and its end: "a\nb" gives "a\r\n" and then "b". A carriage return
    // already before a line feed is not recognised, so "\r\n" goes out as "\r\r\n".
    while (length > 0) {
        const void* nl = std::memchr(text, '\n', length);
        if (nl == nullptr) {
            put_raw(out, text, length);
            return;
        }
        size_t run = static_cast<size_t>(static_cast<const char*>(nl) - text);
        if (run + 2 <= kOutBufferSize - out->used) {  // the usual case: the line and its end fit
            unsigned char* w = out->buffer + out->used;
            std::memcpy(w, text, run);
            w[run] = '\r';
            w[run + 1] = '\n';
            out->used += run + 2;
        } else {
            put_raw(out, text, run);
            put_raw(out, "\r\n", 2);
        }
        text += run + 1;
        length -= run + 1;
    }
}

// The text is copied without a search for line feeds, so one inside it would go out untranslated
// even in text mode. Two bytes are asked for the line's end in either mode, though only text mode
// uses both.
void out_line(OutStream* out, const char* text, size_t length) {
    if (length + 2 <= kOutBufferSize - out->used) {
        unsigned char* w = out->buffer + out->used;
        std::memcpy(w, text, length);
        w += length;
        if (out->text_mode) *w++ = '\r';
        *w++ = '\n';
        out->used = static_cast<size_t>(w - out->buffer);
        return;
    }
    put_raw(out, text, length);
    if (out->text_mode) put_raw(out, "\r\n", 2);
    else put_raw(out, "\n", 1);
}

// Lets a caller build a line directly in the buffer. The place returned has room for length
// characters and the line's end, but used doesn't move until out_commit_line, so nothing else may
// write to the stream in between. A nullptr means that the line doesn't fit even the emptied
// buffer.
char* out_reserve(OutStream* out, size_t length) {
    if (length + 2 > kOutBufferSize - out->used) drain(out);
    if (length + 2 > kOutBufferSize - out->used) return nullptr;
    return reinterpret_cast<char*>(out->buffer + out->used);
}

// length is what was really written and may be less than was reserved, but not more.
void out_commit_line(OutStream* out, size_t length) {
    unsigned char* w = out->buffer + out->used + length;
    if (out->text_mode) *w++ = '\r';
    *w++ = '\n';
    out->used = static_cast<size_t>(w - out->buffer);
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
        // Going through out_text lets a repeated line feed become CR LF each time. A count of 150
        // is written as 64, 64 and 22.
        out_text(out, chunk, static_cast<size_t>(n));
        count -= n;
    }
}

namespace {

// What out_format writes, gathered as it stands and handed on to out_text
// a buffer at a time, so that a short line costs one pass.
struct Gathered {
    OutStream* out;
    char* put;  // next free byte of text
    // Line feeds are still bare here; out_text translates them when the text is handed on.
    char text[1024];
};

char* gathered_end(Gathered& g) {
    return g.text + sizeof g.text;
}

void gather_slow(Gathered& g, const char* bytes, size_t length) {
    while (length > 0) {
        // A full text is handed on only when more bytes come. With 1000 held and 100 to add, 24
        // fill it up, the 1024 go to out_text, and the other 76 start it again.
        if (g.put == gathered_end(g)) {
            out_text(g.out, g.text, static_cast<size_t>(g.put - g.text));
            g.put = g.text;
        }
        size_t room = static_cast<size_t>(gathered_end(g) - g.put);
        size_t n = room < length ? room : length;
        std::memcpy(g.put, bytes, n);
        g.put += n;
        bytes += n;
        length -= n;
    }
}

inline void gather(Gathered& g, const char* bytes, size_t length) {
    if (length > static_cast<size_t>(gathered_end(g) - g.put)) {
        gather_slow(g, bytes, length);
        return;
    }
    if (length <= 8) {  // the usual short piece
        for (size_t i = 0; i < length; ++i) g.put[i] = bytes[i];
    } else {
        std::memcpy(g.put, bytes, length);
    }
    g.put += length;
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
inline void put_field(Gathered& g, const char* text, size_t length, bool left, int width) {
    // The width is a minimum: longer text is never cut, and "%-5s" of "ab" gets three blanks after
    // it.
    int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
    if (!left && pad > 0) gather_blanks(g, pad);
    gather(g, text, length);
    if (left && pad > 0) gather_blanks(g, pad);
}

// Decimal digits of magnitude, at least min_digits of them, with a sign;
// zero padding goes between the sign and the digits.  The text is built
// backwards and ends at buf_end; returns where it begins.
char* format_integer(char* buf_end, unsigned long magnitude, bool negative, int min_digits, bool zero_pad,
                     int width, bool left) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = buf_end;
    if (magnitude != 0 || min_digits != 0) {  // "%.0d" of 0 prints nothing
        // Two digits come from each division: 12345 gives 45, then 23, and the 1 left over is
        // written below.
        while (magnitude >= 100) {
            const char* pair = pairs + 2 * (magnitude % 100);
            magnitude /= 100;
            *--p = pair[1];
            *--p = pair[0];
        }
        if (magnitude >= 10) {
            *--p = pairs[2 * magnitude + 1];
            *--p = pairs[2 * magnitude];
        } else {
            *--p = static_cast<char>('0' + magnitude);
        }
    }
    int n = static_cast<int>(buf_end - p);
    int zeros = min_digits > n ? min_digits - n : 0;
    // A negative min_digits means that no precision was given; a precision or left alignment turns
    // zero padding off. "%05d" of -42 has room for 5 - 2 - 1 = 2 zeros and gives "-0042".
    if (zero_pad && !left && min_digits < 0) {
        int room = width - n - (negative ? 1 : 0);
        if (room > zeros) zeros = room;
    }
    while (zeros-- > 0) *--p = '0';
    if (negative) *--p = '-';
    return p;
}

}  // namespace

void out_format(OutStream* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Gathered g;
    g.out = out;
    g.put = g.text;
    const char* p = format;
    for (;;) {
        // Points at the closing NUL when no percent sign is left, so the last literal text is
        // gathered before the loop ends.
        const char* pct = strchrnul(p, '%');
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
        // Stays -1 without a point; a point with no digits after it means 0.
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
        // A format that ends inside a conversion stops here, before p could step past its NUL. An
        // unknown conversion letter prints nothing and takes no argument.
        if (conv == '\0') break;
        ++p;
        char buf[48];
        char* buf_end = buf + sizeof buf;
        if (conv == 's') {
            const char* s = va_arg(args, const char*);
            // With a precision, s needs no NUL within that many characters.
            size_t len = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
            put_field(g, s, len, left, width);
        } else if (conv == 'd') {
            long v = is_long ? va_arg(args, long) : va_arg(args, int);
            // Negated as unsigned, because the most negative long has no positive counterpart.
            unsigned long m = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            char* text = format_integer(buf_end, m, v < 0, precision, zero, width, left);
            put_field(g, text, static_cast<size_t>(buf_end - text), left, width);
        } else if (conv == 'u') {
            unsigned long v = is_long ? va_arg(args, unsigned long) : va_arg(args, unsigned int);
            char* text = format_integer(buf_end, v, false, precision, zero, width, left);
            put_field(g, text, static_cast<size_t>(buf_end - text), left, width);
        }
    }
    va_end(args);
    // Hands on what is still gathered; without it a short line would never reach the stream.
    out_text(out, g.text, static_cast<size_t>(g.put - g.text));
}

bool out_flush(OutStream* out) {
    drain(out);
    return !out->write_failed;
}

// The descriptor is closed even after a failed write, and then set to -1 so that a second call
// can't close it again.
bool out_close(OutStream* out) {
    bool ok = out_flush(out);
    if (out->fd >= 0 && close(out->fd) != 0) ok = false;
    out->fd = -1;
    return ok;
}

// Unsent bytes are dropped and no descriptor is closed, so streams in use need out_close first.
// The spool stream starts without a descriptor; bytes drained before it gets one count as a failed
// write.
void reset_streams() {
    spool_stream.fd = -1;
    spool_stream.text_mode = true;
    spool_stream.write_failed = false;
    spool_stream.used = 0;
    stdout_stream.fd = STDOUT_FILENO;
    stdout_stream.text_mode = true;
    stdout_stream.write_failed = false;
    stdout_stream.used = 0;
    // The next standard_input call sets the stream up afresh, forgetting its buffered bytes and
    // any end it had reported.
    stdin_ready = false;
}
