// Preloaded into a run by a test (LD_PRELOAD): once the file named by
// KEP_TEST_NO_MEMORY_AFTER has been opened to be created or written over,
// every later request for memory through malloc fails, as when memory
// runs out at that moment.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" void* __libc_malloc(size_t size);

namespace {
bool memory_gone = false;
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    using Open = int (*)(const char*, int, ...);
    static const Open real_open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    const int fd = real_open(path, flags, mode);
    const char* watched = std::getenv("KEP_TEST_NO_MEMORY_AFTER");
    if (fd >= 0 && (flags & O_CREAT) != 0 && watched != nullptr && std::strcmp(path, watched) == 0)
        memory_gone = true;
    return fd;
}

extern "C" void* malloc(size_t size) noexcept {
    return memory_gone ? nullptr : __libc_malloc(size);
}
