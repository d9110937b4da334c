// Bits that no input can foresee, for what must not be steered by the
// input (the seed of a hash table).
#include <ctime>

#include <sys/random.h>
#include <unistd.h>

#include "system.h"

uint64_t unpredictable_bits() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
    // No random source yet (early at boot): the clock and the process.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
           static_cast<uint64_t>(getpid()) << 48 ^ reinterpret_cast<uintptr_t>(&bits);
    return bits * 0x9E3779B97F4A7C15ull;
}
