// Reading and writing a descriptor, for kep and for kep-pdf, which share
// nothing else.  Both go on after a signal, and wait where a descriptor set
// not to block (by a program that shares it) has nothing to read yet or no
// room: for such a descriptor that is no end of input, and no failed write.
#pragma once

#include <cerrno>
#include <cstddef>

#include <poll.h>
#include <unistd.h>

// Waits until the descriptor can be read or written (events POLLIN or
// POLLOUT); false when it can't be waited for.
inline bool wait_for(int fd, short events) {
    struct pollfd wanted = {fd, events, 0};
    return ::poll(&wanted, 1, -1) >= 0 || errno == EINTR;
}

// What read gives, after waiting for something to read: the bytes read, 0
// at the end of input, -1 with errno set.
inline ssize_t read_waiting(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd, POLLIN)) return -1;
    }
}

// Writes the whole buffer, on after a short write; false with errno set
// when the bytes can't all be written.
inline bool write_whole(int fd, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t done = ::write(fd, p, length);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for(fd, POLLOUT)) continue;
            return false;
        }
        if (done < 0) return false;
        if (done == 0) {
            errno = EIO;
            return false;
        }
        p += done;
        length -= static_cast<size_t>(done);
    }
    return true;
}
