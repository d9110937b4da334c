// out_format: the few printf conversions that the program's formats use,
// written through out_text (so translated like any text).  The text is
// gathered in a local buffer and handed on a buffer at a time, so that a
// short line costs one pass.  A number gets at most kMaxFieldWidth digits
// and zeros, so its text always fits its buffer.
#include <cstdarg>
#include <cstring>

#include "system.h"

namespace {

// A number's text: its digits (at most 20) with the zeros that a width or
// a precision adds, at most kMaxFieldWidth of them together, and a sign.
constexpr int kIntegerTextMax = kMaxFieldWidth + 1;

// What out_format writes, gathered as it stands.
struct Gathered {
    OutStream* out;
    char* put;  // next free byte of text
    char text[1024];
};

char* gathered_end(Gathered& g) {
    return g.text + sizeof g.text;
}

void gather_slow(Gathered& g, const char* bytes, size_t length) {
    while (length > 0) {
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
    // The usual piece is short, and a loop copies it for less than a call
    // of memcpy: 2.1% to 2.9% of the instructions of a run with -n -x -d
    // on the benchmark sets, 0.1% without.
    if (length <= 8) {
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
    int pad = width > static_cast<int>(length) ? width - static_cast<int>(length) : 0;
    if (!left && pad > 0) gather_blanks(g, pad);
    gather(g, text, length);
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
void put_piece(Gathered& g, const char* format, const FormatPiece& piece, va_list* args) {
    if (piece.literal_length != 0) gather(g, format + piece.literal_start, static_cast<size_t>(piece.literal_length));
    char buf[kIntegerTextMax];
    char* buf_end = buf + sizeof buf;
    switch (piece.conversion) {
        case '%':
            gather(g, "%", 1);
            break;
        case 's': {
            const char* s = va_arg(*args, const char*);
            size_t len = piece.precision >= 0 ? strnlen(s, static_cast<size_t>(piece.precision)) : std::strlen(s);
            put_field(g, s, len, piece.left, piece.width);
            break;
        }
        case 'd': {
            long v = piece.is_long ? va_arg(*args, long) : va_arg(*args, int);
            unsigned long m = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            char* text = format_integer(buf_end, m, v < 0, piece.precision, piece.zero_pad, piece.width, piece.left);
            put_field(g, text, static_cast<size_t>(buf_end - text), piece.left, piece.width);
            break;
        }
        case 'u': {
            unsigned long v = piece.is_long ? va_arg(*args, unsigned long) : va_arg(*args, unsigned int);
            char* text = format_integer(buf_end, v, false, piece.precision, piece.zero_pad, piece.width, piece.left);
            put_field(g, text, static_cast<size_t>(buf_end - text), piece.left, piece.width);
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
    Gathered g;
    g.out = out;
    g.put = g.text;
    if (count == 0) {
        put_format_text(g, text, args);
    } else {
        for (int i = 0; i < count; ++i) put_piece(g, text, pieces[i], args);
    }
    out_text(out, g.text, static_cast<size_t>(g.put - g.text));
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
