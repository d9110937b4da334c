// out_format: the few printf conversions that the program's formats use,
// written as out_text writes text (line feeds as CR LF in text mode).  The
// text goes straight into the stream's buffer, piece by piece, so that a
// short line costs one pass; only a value that holds a line feed, or a
// piece that doesn't fit, goes through the stream's writers.  A number gets
// at most kMaxFieldWidth digits and zeros, so its text always fits its
// buffer.
#include <cstdarg>
#include <cstring>

#include "byte_search.h"
#include "system.h"

namespace {

// A number's text: its digits (at most 20) with the zeros that a width or
// a precision adds, at most kMaxFieldWidth of them together, and a sign.
constexpr int kIntegerTextMax = kMaxFieldWidth + 1;

// Where out_format writes: straight into the stream's buffer, from `put`
// on.  out->used is behind until the format is done, and is brought up to
// date before anything else writes to the stream.
struct Gathered {
    OutStream* out;
    unsigned char* put;
};

size_t room_left(const Gathered& g) {
    return static_cast<size_t>(g.out->buffer + kOutBufferSize - g.put);
}

// Text that doesn't fit, or that holds a line feed to be written as CR LF:
// handed to the stream's own writers, which write out the buffer as they
// must.
void gather_slow(Gathered& g, const char* bytes, size_t length, bool translate) {
    OutStream* out = g.out;
    out->used = static_cast<size_t>(g.put - out->buffer);
    if (translate) {
        out_text(out, bytes, length);
    } else {
        out_bytes(out, bytes, length);
    }
    g.put = out->buffer + out->used;
}

// Bytes that hold no line feed.  The usual piece is short, and a loop
// copies it for less than a call of memcpy: 2.1% to 2.9% of the
// instructions of a run with -n -x -d on the benchmark sets, 0.1% without.
inline void gather_plain(Gathered& g, const char* bytes, size_t length) {
    if (length > room_left(g)) {
        gather_slow(g, bytes, length, false);
        return;
    }
    if (length <= 8) {
        for (size_t i = 0; i < length; ++i) g.put[i] = static_cast<unsigned char>(bytes[i]);
    } else {
        std::memcpy(g.put, bytes, length);
    }
    g.put += length;
}

// Text that holds line_feeds line feeds, written as out_text writes it.
inline void gather(Gathered& g, const char* bytes, size_t length, size_t line_feeds) {
    if (line_feeds == 0 || !g.out->text_mode) {
        gather_plain(g, bytes, length);
    } else if (length + line_feeds > room_left(g)) {
        gather_slow(g, bytes, length, true);
    } else {
        for (size_t i = 0; i < length; ++i) {
            if (bytes[i] == '\n') *g.put++ = '\r';
            *g.put++ = static_cast<unsigned char>(bytes[i]);
        }
    }
}

void gather_blanks(Gathered& g, int count) {
    static const char blanks[] = "                                ";
    while (count > 0) {
        int n = count < static_cast<int>(sizeof blanks - 1) ? count : static_cast<int>(sizeof blanks - 1);
        gather_plain(g, blanks, static_cast<size_t>(n));
        count -= n;
    }
}

// One conversion of out_format: the text of its value, then padded.  A
// number's digits hold no line feed.
inline void put_field(Gathered& g, const char* text, size_t length, bool left, int width, bool digits) {
    int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
    if (!left && pad > 0) gather_blanks(g, pad);
    if (digits || !g.out->text_mode || !holds_byte(text, length, '\n')) {
        gather_plain(g, text, length);
    } else {
        gather_slow(g, text, length, true);
    }
    if (left && pad > 0) gather_blanks(g, pad);
}

// Decimal digits of magnitude, at least min_digits of them, with a sign;
// zero padding goes between the sign and the digits, and digits and zeros
// stop at kMaxFieldWidth.  The text is built backwards and ends at
// buf_end, which has kIntegerTextMax bytes before it; returns where it
// begins.
char* format_integer(char* buf_end, unsigned long magnitude, bool negative, int min_digits, bool zero_pad,
                     int width, bool left) {
    char* p = buf_end;
    if (magnitude != 0 || min_digits != 0) p = put_digits_before(buf_end, magnitude);  // "%.0d" of 0 prints nothing
    int n = static_cast<int>(buf_end - p);
    int zeros = 0;
    if (min_digits > n) zeros = (min_digits < kMaxFieldWidth ? min_digits : kMaxFieldWidth) - n;
    if (zero_pad && !left && min_digits < 0) {
        int room = (width < kMaxFieldWidth ? width : kMaxFieldWidth) - n - (negative ? 1 : 0);
        if (room > zeros) zeros = room;
    }
    while (zeros-- > 0) *--p = '0';
    if (negative) *--p = '-';
    return p;
}

// The text of one piece and its conversion, the value taken from args.
[[gnu::always_inline]] inline void put_piece(Gathered& g, const char* format, const FormatPiece& piece, va_list* args) {
    if (piece.literal_length != 0)
        gather(g, format + piece.literal_start, static_cast<size_t>(piece.literal_length),
               static_cast<size_t>(piece.literal_line_feeds));
    char buf[kIntegerTextMax];
    char* buf_end = buf + sizeof buf;
    switch (piece.conversion) {
        case '%':
            gather_plain(g, "%", 1);
            break;
        case 's': {
            const char* s = va_arg(*args, const char*);
            size_t len = piece.precision >= 0 ? strnlen(s, static_cast<size_t>(piece.precision)) : std::strlen(s);
            put_field(g, s, len, piece.left, piece.width, false);
            break;
        }
        case 'd': {
            long v = piece.is_long ? va_arg(*args, long) : va_arg(*args, int);
            unsigned long m = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            char* text = format_integer(buf_end, m, v < 0, piece.precision, piece.zero_pad, piece.width, piece.left);
            put_field(g, text, static_cast<size_t>(buf_end - text), piece.left, piece.width, true);
            break;
        }
        case 'u': {
            unsigned long v = piece.is_long ? va_arg(*args, unsigned long) : va_arg(*args, unsigned int);
            char* text = format_integer(buf_end, v, false, piece.precision, piece.zero_pad, piece.width, piece.left);
            put_field(g, text, static_cast<size_t>(buf_end - text), piece.left, piece.width, true);
            break;
        }
        default:  // the end of the format, or a conversion it doesn't know
            break;
    }
}

// A format read piece by piece as it is written.
void put_format_text(Gathered& g, const char* format, va_list* args) {
    FormatPiece piece{};
    for (int at = 0; format[at] != '\0';) {
        at = next_format_piece(format, at, &piece);
        put_piece(g, format, piece, args);
    }
}

// Writes a format through out_text: its pieces when it was taken apart
// (count of them), else its text read piece by piece.
void write_format(OutStream* out, const char* text, const FormatPiece* pieces, int count, va_list* args) {
    Gathered g{out, out->buffer + out->used};
    if (count == 0) {
        put_format_text(g, text, args);
    } else {
        for (int i = 0; i < count; ++i) put_piece(g, text, pieces[i], args);
    }
    out->used = static_cast<size_t>(g.put - out->buffer);
}

}  // namespace

void out_format(OutStream* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_format(out, format, nullptr, 0, &args);
    va_end(args);
}

void out_format(OutStream* out, const OutFormat* format, ...) {
    va_list args;
    va_start(args, format);
    write_format(out, format->text, format->pieces, format->piece_count, &args);
    va_end(args);
}
