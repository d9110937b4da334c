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
        written = write_whole(fd, text, strnlen(text, sizeof text));
    } else if (static_cast<size_t>(length) < sizeof text) {
        written = write_whole(fd, text, static_cast<size_t>(length));
    } else if (char* whole = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1))) {
        std::vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
        written = write_whole(fd, whole, static_cast<size_t>(length));
        std::free(whole);
    } else {
        written = write_whole(fd, text, sizeof text - 1);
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
