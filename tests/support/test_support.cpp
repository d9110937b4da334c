#include "test_support.h"

#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "page.h"

namespace {
char test_program_name[] = "KEP";
}

void capture_stream(OutStream* stream) {
    if (stream->fd > STDERR_FILENO) close(stream->fd);
    stream->fd = memfd_create("kep-test-output", MFD_CLOEXEC);
    stream->text_mode = true;
    stream->write_failed = false;
    stream->used = 0;
}

std::string captured(OutStream* stream) {
    out_flush(stream);
    std::string bytes;
    off_t size = lseek(stream->fd, 0, SEEK_END);
    if (size <= 0) return bytes;
    bytes.resize(static_cast<size_t>(size));
    if (pread(stream->fd, &bytes[0], bytes.size(), 0) != size) bytes.clear();
    return bytes;
}

void clear_captured(OutStream* stream) {
    out_flush(stream);
    if (ftruncate(stream->fd, 0) == 0) lseek(stream->fd, 0, SEEK_SET);
}

void reset_for_test() {
    if (stdout_stream.fd > STDERR_FILENO) close(stdout_stream.fd);
    reset_program_state();
    program_name = test_program_name;
    page_state.body_lines = 56;
    page_state.page_number = 1;
    page_state.section_number = 1;
    std::strcpy(page_state.date_text, "Sat Aug 31 14:05:09 1991");
    select_printer_profile();
    capture_stream(&stdout_stream);
    capture_stream(&spool_stream);
    current_output = &spool_stream;
}

std::string visible(const std::string& bytes) {
    std::string out;
    char buf[8];
    for (unsigned char c : bytes) {
        if (c == 0x1B) out += "^[";
        else if (c == '\r') out += "^M";
        else if (c == '\n') out += "\\n\n";
        else if (c == '\t') out += "\\t";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}
