// Writing a whole buffer to a descriptor, for kep and for kep-pdf, which
// share nothing else: on after a short write or a signal, and after a wait
// while a descriptor set not to block (by a program that shares it) is
// full, so that its reader still gets every byte.
#pragma once

#include <cerrno>
#include <cstddef>

#include <poll.h>
#include <unistd.h>

// False with errno set when the bytes can't all be written.
inline bool write_whole(int fd, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t done = ::write(fd, p, length);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd wanted = {fd, POLLOUT, 0};
            if (::poll(&wanted, 1, -1) >= 0 || errno == EINTR) continue;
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
