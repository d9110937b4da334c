// kep-pdf's run: reads the stream, interprets it, reads the reports, and
// writes the PDF and the page images, with the messages and the exit
// status of each failure.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor_io.h"
#include "ending_signals.h"
#include "render.h"

namespace {

constexpr int kProgressPages = 100;  // a long input: progress on a terminal
constexpr size_t kReadSize = 1 << 16;

bool write_whole(int fd, const std::string& text) { return ::write_whole(fd, text.data(), text.size()); }

// A progress line stands on the terminal without its line end until the
// last page; a message written meanwhile begins a line of its own.
bool progress_line_open = false;

void end_progress_line() {
    if (progress_line_open) ::write_whole(2, "\n", 1);
    progress_line_open = false;
}

int fail(const std::string& message) {
    end_progress_line();
    write_whole(2, "kep-pdf: " + message + "\n");
    return 1;
}

// Said without allocating anything.
int out_of_memory() {
    static const char kMessage[] = "kep-pdf: out of memory\n";
    end_progress_line();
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
    progress_line_open = done != total;
}

void page_progress(int done, int total) { show_progress("page", done, total); }
void image_progress(int done, int total) { show_progress("image", done, total); }

// A file's identity, known for a regular file only: what can be
// overwritten and read back.
struct FileId {
    bool known;
    dev_t device;
    ino_t inode;
};

FileId id_of(int stat_result, const struct stat& st) {
    if (stat_result != 0 || !S_ISREG(st.st_mode)) return FileId{false, 0, 0};
    return FileId{true, st.st_dev, st.st_ino};
}

FileId id_of_fd(int fd) {
    struct stat st;
    return id_of(::fstat(fd, &st), st);
}

FileId id_of_path(const std::string& path) {
    struct stat st;
    return id_of(::stat(path.c_str(), &st), st);
}

bool same_file(const FileId& a, const FileId& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// The directory part of a path and its last name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The name that writing to path creates or opens: where its last part is
// a symbolic link, what the link leads to (as far as the system itself
// follows links), so that a link to a file not made yet counts as that
// file's name.
std::string followed(std::string path) {
    constexpr int kMostLinks = 40;
    for (int i = 0; i < kMostLinks; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) == sizeof target) break;
        const std::string to(target, static_cast<size_t>(n));
        path = to[0] == '/' ? to : split_path(path).first + "/" + to;
    }
    return path;
}

// Where writing to a name lands: the file it leads to, or, where there is
// none yet, the name it would be made as in its directory.  Not known
// when neither can be found.
struct Place {
    bool known;
    bool exists;
    dev_t device;      // of the file, or else of the directory
    ino_t inode;
    std::string name;  // where the file doesn't exist yet: its last part
};

Place place_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return Place{true, true, st.st_dev, st.st_ino, ""};
    const auto [dir, name] = split_path(followed(path));
    if (::stat(dir.c_str(), &st) != 0) return Place{false, false, 0, 0, ""};
    return Place{true, false, st.st_dev, st.st_ino, name};
}

// Writing to the one would write over the other.
bool same_place(const Place& a, const Place& b) {
    return a.known && b.known && a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
           a.name == b.name;
}

bool is_file(const Place& place, const FileId& file) {
    return place.known && place.exists && file.known && place.device == file.device && place.inode == file.inode;
}

// No page image may be written over the input or the PDF; an empty
// message when none is.
std::string image_collision(const PdfOptions& options, const PageModel& model, const FileId& input,
                            const FileId& standard_output) {
    if (options.png_prefix.empty()) return "";
    const Place output = options.output.empty() ? Place{false, false, 0, 0, ""} : place_of(options.output);
    const int images = model.pages.empty() ? 1 : static_cast<int>(model.pages.size());
    for (int i = 0; i < images; ++i) {
        const std::string name = png_page_name(options.png_prefix, i);
        const Place image = place_of(name);
        if (is_file(image, input)) return "the image " + name + " is the input";
        if (options.output.empty() ? is_file(image, standard_output) : same_place(image, output))
            return "the image " + name + " is the output";
    }
    return "";
}

// A PDF that could not be written whole is not left behind half written,
// when its name is a plain file's only one (not a device, not a symbolic
// link, not a file with other names).  What such a file held before the
// run was emptied when the writing began.  Safe in a signal handler.
void remove_unfinished(const char* path, const FileId& written) {
    struct stat st;
    if (::lstat(path, &st) == 0 && same_file(id_of(0, st), written) && st.st_nlink == 1) ::unlink(path);
}

// An interrupt, a termination request, a hang-up or an abort (cairo's own
// checks abort where memory runs out at some moments) ends the run as the
// signal would, but takes the PDF or the image being written with it, as a
// failed write does.  A signal ignored when the run began stays ignored.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};

// The PDF or the image being written: set while it is unfinished.  An
// image whose file is being made is known by its name alone (no file had
// it a moment before).
const char* unfinished_path;
FileId unfinished_file;
volatile sig_atomic_t unfinished_by_name = 0;
volatile sig_atomic_t writing_unfinished = 0;

void end_by_signal(int sig) {
    if (writing_unfinished) {
        if (unfinished_by_name) {
            remove_made_file(unfinished_path);
        } else {
            remove_unfinished(unfinished_path, unfinished_file);
        }
    }
    end_as_signal_would(sig);
}

// Marks the file at path, which no file had a moment before and which is
// about to be made, by its name alone.
void begin_unfinished_by_name(const char* path) {
    unfinished_path = path;
    unfinished_by_name = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing_unfinished = 1;
}

// Marks the file open at path (also one marked by its name until then).
void begin_unfinished(const char* path, const FileId& file) {
    unfinished_path = path;
    unfinished_file = file;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unfinished_by_name = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing_unfinished = 1;
}

// An image being made is taken away by a signal as the PDF is: by its name
// until its file is open, then as that file.
void watch_image(const char* name, int fd) {
    if (name == nullptr) {
        writing_unfinished = 0;
    } else if (fd < 0) {
        begin_unfinished_by_name(name);
    } else {
        begin_unfinished(name, id_of_fd(fd));
    }
}

// Opens the PDF's file and marks it unfinished, leaving no moment between
// the two at which a signal would leave it made or emptied: a name that no
// file had is marked before its file is made, and a file that was there is
// emptied only once it is marked.  -1 with errno set.
int open_unfinished(const char* path, FileId* written) {
    if (name_is_free(path)) begin_unfinished_by_name(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    int error = errno;
    if (fd >= 0) {
        *written = id_of_fd(fd);
        begin_unfinished(path, *written);
        // A device or a pipe is not emptied, as O_TRUNC leaves it.
        if (!written->known || ::ftruncate(fd, 0) == 0) return fd;
        error = errno;
        ::close(fd);
    }
    writing_unfinished = 0;
    errno = error;
    return -1;
}

// Ends the mark on whatever way its scope is left, an exception's too:
// the name it points to may not outlast it.
struct UnfinishedScope {
    ~UnfinishedScope() { writing_unfinished = 0; }
};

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

// The PDF, to the file of -o or to standard output.  While it is being
// written to a file, a signal takes it away; one that can't be written
// whole is removed.
OutputResult write_pdf_output(const PdfOptions& options, const PageModel& model, const Navigation& navigation,
                              const DrawSettings& settings, RenderFonts* fonts, bool progress) {
    const bool to_file = !options.output.empty();
    int out_fd = 1;
    FileId written{false, 0, 0};
    const UnfinishedScope unfinished_scope;
    if (to_file) {
        out_fd = open_unfinished(options.output.c_str(), &written);
        if (out_fd < 0) return OutputResult{false, "", errno, "", false};
    }
    OutputResult result{};
    try {
        result =
            write_pdf(model, navigation, settings, fonts, out_fd, options.input, progress ? page_progress : nullptr);
    } catch (const std::bad_alloc&) {
        result = OutputResult{false, "", 0, "", true};  // and the unfinished PDF goes, as below
    }
    if (result.ok && to_file && ::close(out_fd) != 0) result = OutputResult{false, "", errno, "", false};
    if (!result.ok && to_file) remove_unfinished(options.output.c_str(), written);
    return result;
}

// Everything after the fonts are found: the input read and interpreted,
// then the PDF and the images written.
int convert(const PdfOptions& options, int in_fd, const FileId& input, const FileId& standard_output,
            RenderFonts* fonts) {
    // The whole input first: a failed read leaves the output alone.
    PageModel model;
    StreamInterpreter interpreter;
    interpreter_start(&interpreter, options.paper, &model);
    if (!interpret_input(in_fd, &interpreter))
        return fail("can't read " + because(options.input.empty() ? "standard input" : options.input, errno));
    interpreter_finish(&interpreter);
    if (model.cells_left_out > 0) {
        char line[120];
        std::snprintf(line, sizeof line, "kep-pdf: a page holds at most %zu characters; %zu more %s left out\n",
                      kMaxPageCells, model.cells_left_out, model.cells_left_out == 1 ? "was" : "were");
        write_whole(2, line);
    }
    if (model.cells_past_line_end > 0) {
        char line[120];
        std::snprintf(line, sizeof line, "kep-pdf: a line reaches at most %g inches; %zu %s past it %s left out\n",
                      kMaxLineWidth, model.cells_past_line_end,
                      model.cells_past_line_end == 1 ? "character" : "characters",
                      model.cells_past_line_end == 1 ? "was" : "were");
        write_whole(2, line);
    }
    const Navigation navigation = read_reports(model);
    const std::string collision = image_collision(options, model, input, standard_output);
    if (!collision.empty()) return fail(collision);

    const bool progress = ::isatty(2) && static_cast<int>(model.pages.size()) >= kProgressPages;
    const DrawSettings settings{options.paper, options.actual_size};
    OutputResult result = write_pdf_output(options, model, navigation, settings, fonts, progress);
    if (result.ok && !options.png_prefix.empty()) {
        result = write_png_pages(model, settings, fonts, options.png_prefix, options.dpi,
                                 progress ? image_progress : nullptr, watch_image);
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
    // Standard output as it is before the input is opened, which takes its
    // descriptor when it is closed.
    const FileId standard_output = id_of_fd(1);
    int in_fd = 0;
    if (!options.input.empty()) {
        in_fd = ::open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd < 0) return fail("can't open " + because(options.input, errno));
    }
    const FileId input = id_of_fd(in_fd);
    if (!options.output.empty() && same_file(input, id_of_path(options.output)))
        return fail("the output " + options.output + " is the input");
    if (options.output.empty() && same_file(input, standard_output)) return fail("standard output is the input");
    if (options.output.empty() && ::isatty(1)) return fail("standard output is a terminal; name a file with -o");

    RenderFonts fonts;
    if (!load_fonts(&fonts))
        return fail("no monospaced font: install fonts-urw-base35 (Nimbus Mono PS) or fonts-dejavu-core");
    const int status = convert(options, in_fd, input, standard_output, &fonts);
    release_fonts(&fonts);
    return status;
}

}  // namespace

int render_main(int argc, char** argv) {
    // A file size limit makes the write that meets it fail, with a message,
    // instead of killing the run without one.
    std::signal(SIGXFSZ, SIG_IGN);
    catch_ending_signals(kEndingSignals, end_by_signal);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}
