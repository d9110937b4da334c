// The buffered writer: the spool file's stream and standard output's.
//
// On a text-mode stream every line feed goes out as carriage return + line
// feed; a lone carriage return stays one byte.  Printer codes go through
// out_bytes, untranslated.  Output is gathered in a large buffer and
// leaves in few writes; a failed write is remembered until the stream is
// flushed or closed, and reported then.
#include <cstring>

#include <unistd.h>

#include "system.h"

OutStream spool_stream;
OutStream stdout_stream;

namespace {

void drain(OutStream* out) {
    if (out->used == 0) return;
    if (out->fd < 0 || !write_whole(out->fd, out->buffer, out->used)) out->write_failed = true;
    out->used = 0;
}

void put_raw_slow(OutStream* out, const char* bytes, size_t length) {
    drain(out);
    if (length > kOutBufferSize) {
        if (out->fd < 0 || !write_whole(out->fd, bytes, length)) out->write_failed = true;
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

void out_string(OutStream* out, const char* text) {
    out_text(out, text, std::strlen(text));
}

void out_repeat(OutStream* out, char c, int count) {
    if (count <= 0) return;
    // The usual run, a few tabs or blanks that fit, is set where it goes.
    const size_t n = static_cast<size_t>(count);
    if (!(c == '\n' && out->text_mode) && n <= kOutBufferSize - out->used) {
        std::memset(out->buffer + out->used, c, n);
        out->used += n;
        return;
    }
    char chunk[64];
    std::memset(chunk, c, sizeof chunk);
    while (count > 0) {
        int n = count < static_cast<int>(sizeof chunk) ? count : static_cast<int>(sizeof chunk);
        out_text(out, chunk, static_cast<size_t>(n));
        count -= n;
    }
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

void reset_output_streams() {
    // The spool file's descriptor is the program's own; closing it lets go
    // of the file's lock too.  It is never a standard one, which the run
    // holds open from its start, and the record holds 0 before its first
    // reset.
    if (spool_stream.fd > STDERR_FILENO) close(spool_stream.fd);
    spool_stream.fd = -1;
    spool_stream.text_mode = true;
    spool_stream.write_failed = false;
    spool_stream.used = 0;
    stdout_stream.fd = STDOUT_FILENO;
    stdout_stream.text_mode = true;
    stdout_stream.write_failed = false;
    stdout_stream.used = 0;
}
