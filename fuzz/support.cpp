#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include "csource.h"
#include "page.h"
#include "run.h"

// Present when a sanitizer runtime is linked in: where its reports go.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

int saved_stderr = STDERR_FILENO;

[[noreturn]] void throw_process_ended(int status) {
    throw ProcessEnded{status};
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

std::string directory_made;

void remove_private_directory() {
    if (!directory_made.empty()) nftw(directory_made.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void fuzz_reset() {
    reset_program_state();
    end_process_hook = throw_process_ended;
    spool_stream.fd = -1;
    stdout_stream.fd = -1;
}

void fuzz_fail(const char* file, int line, const char* what) {
    char text[512];
    int n = std::snprintf(text, sizeof text, "%s:%d: check failed: %s\n", file, line, what);
    if (n > 0) {
        if (write(saved_stderr, text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1) < 0) {
            // Nothing more can be said; the abort tells the rest.
        }
    }
    std::abort();
}

void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        int held = open("/dev/null", O_RDWR);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

void keep_reports_on_stderr() {
    if (saved_stderr != STDERR_FILENO) return;
    hold_standard_descriptors();
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return;
    saved_stderr = fd;
    if (__sanitizer_set_report_fd != nullptr) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

int report_fd() {
    return saved_stderr;
}

namespace {
int null_fd = -1;
int saved_stdout = -1;
}  // namespace

QuietOutput::QuietOutput() {
    if (null_fd < 0) {
        keep_reports_on_stderr();
        null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        saved_stdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        FUZZ_CHECK(null_fd >= 0 && saved_stdout >= 0);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
}

QuietOutput::~QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_stdout, STDOUT_FILENO);
    dup2(saved_stderr, STDERR_FILENO);
}

int16_t pick_width(uint8_t b) {
    static const int16_t awkward[16] = {-32768, -1, 0, 1, 7, 8, 9, 10, 16, 254, 255, 256, 764, 765, 766, 32767};
    return b < 240 ? static_cast<int16_t>(b) : awkward[b - 240];
}

int16_t pick_length(uint8_t b) {
    static const int16_t awkward[16] = {-32768, -1, 0, 1, 2, 3, 4, 5, 20, 21, 60, 66, 300, 1000, 10000, 32767};
    return b < 240 ? static_cast<int16_t>(b) : awkward[b - 240];
}

std::vector<std::string> reference_pieces(const uint8_t* data, size_t size, size_t max_chars) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0x1A) break;
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
        text += static_cast<char>(data[i]);
    }
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        piece += c;
        if (c == '\n' || piece.size() == max_chars) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

InStream memory_stream(unsigned char* bytes, size_t size) {
    InStream in{};
    in.fd = -1;
    in.buffer = bytes;
    in.capacity = static_cast<int>(size);
    in.end = static_cast<int>(size);
    // What a read into the buffer would find: whether lines can be handed
    // out in place.
    in.plain = size > 0 && std::memchr(bytes, '\r', size) == nullptr && std::memchr(bytes, 0x1A, size) == nullptr &&
               std::memchr(bytes, '\0', size) == nullptr;
    return in;
}

InStream descriptor_stream(int fd, unsigned char* buffer, int capacity) {
    InStream in{};
    in.fd = fd;
    in.buffer = buffer;
    in.capacity = capacity;
    return in;
}

namespace {

bool same_marks(const ByteMarks& a, const ByteMarks& b) {
    if (a.words_used != b.words_used) return false;
    for (size_t w = 0; w < a.words_used; ++w) {
        if (a.words[w] != b.words[w]) return false;
    }
    return true;
}

template <typename Kind>
void check_search(const char* line, size_t length, Kind kind) {
    ByteMarks marks, plain;
    const bool any = find_bytes(line, length, kind, &marks);
    FUZZ_CHECK(any == find_bytes_one_at_a_time(line, length, kind, &plain));
    FUZZ_CHECK(same_marks(marks, plain) && any == (next_mark(plain, 0) != kNoMark));
    char copy[kMarkedBytesMax + 16];
    FUZZ_CHECK(any == find_and_copy_bytes(line, length, copy, kind, &marks));
    FUZZ_CHECK(same_marks(marks, plain) && std::memcmp(copy, line, length) == 0);
}

void check_byte_search(const char* line, size_t length) {
    check_search(line, length, ListingStops{});
    check_search(line, length, CallScanStops{});
}

}  // namespace

size_t make_source_line(char* line, int got) {
    size_t length = strnlen(line, static_cast<size_t>(got));
    std::string model(line, length);
    while (!model.empty() && std::strchr(" \t\n\v\f\r", model.back()) != nullptr) model.pop_back();
    length = strip_trailing_space(line, length);
    FUZZ_CHECK(model == std::string(line, length));
    FUZZ_CHECK(line[length] == '\0');
    check_byte_search(line, length);
    return length;
}

std::vector<std::string> split_parts(const uint8_t* data, size_t size, uint8_t separator, size_t max_parts) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == separator && parts.size() < max_parts) parts.emplace_back();
        else parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

const std::string& private_directory() {
    if (directory_made.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kep-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) fuzz_fail(__FILE__, __LINE__, "mkdtemp");
        directory_made = name.data();
        std::atexit(remove_private_directory);
    }
    return directory_made;
}

void write_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write_whole(fd, bytes.data(), bytes.size()));
    close(fd);
}

InPrivateDirectory::InPrivateDirectory(const std::string& subdirectory) {
    static int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    home_fd_ = home;
    std::string where = private_directory() + (subdirectory.empty() ? "" : "/" + subdirectory);
    FUZZ_CHECK(chdir(where.c_str()) == 0);
}

InPrivateDirectory::~InPrivateDirectory() {
    if (fchdir(home_fd_) != 0) fuzz_fail(__FILE__, __LINE__, "fchdir back");
}
