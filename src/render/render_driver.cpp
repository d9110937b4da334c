// kep-pdf's run: reads the stream, interprets it, reads the reports, and
// writes the PDF and the page images, with the messages and the exit
// status of each failure.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_io.h"
#include "render.h"

namespace {

constexpr int kProgressPages = 100;  // a long input: progress on a terminal
constexpr size_t kReadSize = 1 << 16;

bool write_whole(int fd, const std::string& text) { return ::write_whole(fd, text.data(), text.size()); }

int fail(const std::string& message) {
    write_whole(2, "kep-pdf: " + message + "\n");
    return 1;
}

// Said without allocating anything.
int out_of_memory() {
    static const char kMessage[] = "kep-pdf: out of memory\n";
    ::write_whole(2, kMessage, sizeof kMessage - 1);
    return 1;
}

std::string because(const std::string& what, int error_number) {
    return what + ": " + std::strerror(error_number);
}

void show_progress(const char* what, int done, int total) {
    if (done % 10 != 0 && done != total) return;
    char line[80];
    std::snprintf(line, sizeof line, "\rkep-pdf: %s %d of %d%s", what, done, total, done == total ? "\n" : "");
    write_whole(2, line);
}

void page_progress(int done, int total) { show_progress("page", done, total); }
void image_progress(int done, int total) { show_progress("image", done, total); }

bool same_file(int fd, const std::string& path) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           S_ISREG(a.st_mode);
}

// Reads the whole input into the interpreter; false with errno set.
bool interpret_input(int fd, StreamInterpreter* in) {
    std::vector<uint8_t> buffer(kReadSize);
    for (;;) {
        const ssize_t got = read_waiting(fd, buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) return true;
        interpreter_feed(in, buffer.data(), static_cast<size_t>(got));
    }
}

// The one message for output that could not be written: with errno's
// text, or else what cairo said.
int write_failed(const std::string& file, int error_number, const std::string& detail = "") {
    return fail("can't write " + file + ": " + (error_number != 0 ? std::strerror(error_number) : detail));
}

// Everything after the fonts are found: the input read and interpreted,
// then the PDF and the images written.
int convert(const PdfOptions& options, int in_fd, RenderFonts* fonts) {
    // The whole input first: a failed read leaves the output alone.
    PageModel model;
    StreamInterpreter interpreter;
    interpreter_start(&interpreter, options.paper, &model);
    if (!interpret_input(in_fd, &interpreter))
        return fail("can't read " + because(options.input.empty() ? "standard input" : options.input, errno));
    interpreter_finish(&interpreter);
    if (model.cells_left_out > 0) {
        char line[120];
        std::snprintf(line, sizeof line, "kep-pdf: a page holds at most %zu characters; %zu more were left out\n",
                      kMaxPageCells, model.cells_left_out);
        write_whole(2, line);
    }
    const Navigation navigation = read_reports(model);

    int out_fd = 1;
    if (!options.output.empty()) {
        out_fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out_fd < 0) return write_failed(options.output, errno);
    }
    const bool progress = ::isatty(2) && static_cast<int>(model.pages.size()) >= kProgressPages;
    const DrawSettings settings{options.paper, options.actual_size};
    OutputResult result =
        write_pdf(model, navigation, settings, fonts, out_fd, options.input, progress ? page_progress : nullptr);
    if (result.ok && out_fd != 1 && ::close(out_fd) != 0) result = OutputResult{false, "", errno, "", false};
    if (result.ok && !options.png_prefix.empty()) {
        result = write_png_pages(model, settings, fonts, options.png_prefix, options.dpi,
                                 progress ? image_progress : nullptr);
    }
    if (result.ok) return 0;
    if (result.no_memory) return out_of_memory();
    return write_failed(!result.file.empty()       ? result.file
                        : options.output.empty() ? "standard output"
                                                 : options.output,
                        result.error_number, result.detail);
}

int run(int argc, char** argv) {
    PdfOptions options;
    std::string message;
    if (!parse_pdf_options(argc, argv, &options, &message)) {
        fail(message);
        write_whole(2, kPdfUsage);
        return 1;
    }
    if (options.help || options.version) {
        if (!write_whole(1, options.help ? std::string(kPdfHelp) : std::string(kPdfVersion) + "\n"))
            return write_failed("standard output", errno);
        return 0;
    }
    int in_fd = 0;
    if (!options.input.empty()) {
        in_fd = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) return fail("can't open " + because(options.input, errno));
    }
    if (!options.output.empty() && same_file(in_fd, options.output))
        return fail("the output " + options.output + " is the input");
    if (options.output.empty() && ::isatty(1)) return fail("standard output is a terminal; name a file with -o");

    RenderFonts fonts;
    if (!load_fonts(&fonts))
        return fail("no monospaced font: install fonts-urw-base35 (Nimbus Mono PS) or fonts-dejavu-core");
    const int status = convert(options, in_fd, &fonts);
    release_fonts(&fonts);
    return status;
}

}  // namespace

int render_main(int argc, char** argv) {
    // A file size limit makes the write that meets it fail, with a message,
    // instead of killing the run without one.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}
