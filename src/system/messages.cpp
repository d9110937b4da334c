// Messages and other short texts, formatted by the C library and written
// whole to their descriptor.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "system.h"

namespace {

// Room for any message with a name as long as a path can be; a longer text
// is formatted in memory of its own (or, without that, cut at this room).
constexpr size_t kMessageRoom = 4096 + 256;

// Writes the first `length` bytes of a text that could not be formatted
// whole (text has room for one byte more); a message that ends its line
// still does, so that the next one starts a line of its own.
bool write_cut(int fd, char* text, size_t length, const char* format) {
    const size_t format_length = std::strlen(format);
    if (format_length > 0 && format[format_length - 1] == '\n') text[length++] = '\n';
    return write_whole(fd, text, length);
}

bool write_formatted_list(int fd, const char* format, va_list args) {
    char text[kMessageRoom];
    text[0] = '\0';
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    bool written = false;
    if (length < 0) {
        // Too long to be formatted (2 GiB or more, as a name of that length
        // makes it): what was formatted before it went wrong, cut at the room.
        written = write_cut(fd, text, strnlen(text, sizeof text - 1), format);
    } else if (static_cast<size_t>(length) < sizeof text) {
        written = write_whole(fd, text, static_cast<size_t>(length));
    } else if (char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1))) {
        std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
        written = write_whole(fd, whole, static_cast<size_t>(length));
        std::free(whole);
    } else {
        written = write_cut(fd, text, sizeof text - 1, format);
    }
    va_end(again);
    return written;
}

}  // namespace

bool write_formatted(int fd, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool written = write_formatted_list(fd, format, args);
    va_end(args);
    return written;
}

void put_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_formatted_list(STDERR_FILENO, format, args);
    va_end(args);
}
