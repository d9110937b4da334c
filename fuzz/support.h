// Shared by the fuzz targets: the reset before each input, the way out of
// end_process, the checks, a reader of the switch bytes at the front of an
// input, and the private directory that the file-based targets work in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Thrown by end_process once every program-wide record is reset for a
// target: the run is over and its status is known.
struct ProcessEnded {
    int status;
};

// Puts every program-wide record back to its start-up state, makes
// end_process throw ProcessEnded, and leaves both output streams pointing
// at nothing (fd -1), so that what they are given is dropped.
void fuzz_reset();

// Ends the process with a report of the failed check: an abort, which the
// fuzzer and the replay both take as a fault.
[[noreturn]] void fuzz_fail(const char* file, int line, const char* what);
#define FUZZ_CHECK(cond)                                           \
    do {                                                           \
        if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond);         \
    } while (0)

// Puts /dev/null on whichever of descriptors 0, 1 and 2 is closed (a job
// may start without standard input), so that they can be saved and put back.
void hold_standard_descriptors();

// Where check reports and sanitizer reports go: standard error as it was
// when the target started, also while a run has it pointed at /dev/null.
void keep_reports_on_stderr();
int report_fd();

// While it lives, standard output and error point at /dev/null; check
// and sanitizer reports still reach standard error as it was.
class QuietOutput {
public:
    QuietOutput();
    ~QuietOutput();
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;
};

// The switch bytes at the front of an input; a short input reads as zeros.
struct ByteReader {
    const uint8_t* data;
    size_t size;
    uint8_t next() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
};

// A page width or length from one byte: 0..239 as they are, the rest a
// table of the awkward values (negative, tiny, 8 and around it, the
// expanded-line room of 765 and around it, the 16-bit ends).
int16_t pick_width(uint8_t b);
int16_t pick_length(uint8_t b);

// The line pieces that text-mode reading must make of data: a carriage
// return directly before a line feed is dropped, a Ctrl-Z ends the input,
// and a piece ends after its line feed or at max_chars characters.
std::vector<std::string> reference_pieces(const uint8_t* data, size_t size, size_t max_chars);

// An input stream over bytes already in memory, and one that reads a
// descriptor through a buffer of the given size.
struct InStream;
InStream memory_stream(unsigned char* bytes, size_t size);
InStream descriptor_stream(int fd, unsigned char* buffer, int capacity);

// Makes a line piece of got characters a line as the source pass does: its
// text up to the first NUL, without trailing white space.  Returns its
// length, checked against a plain model of the stripping.  The searches
// for the line's stops (the listing printer's and the call scanner's) are
// checked too: 16 bytes at a time they mark what the plain search marks.
size_t make_source_line(char* line, int got);

// data split at every byte equal to separator, into at most max_parts
// parts; the last part keeps any further separators.
std::vector<std::string> split_parts(const uint8_t* data, size_t size, uint8_t separator, size_t max_parts);

// A directory of this process's own under $TMPDIR (else /tmp), made on the
// first call and removed with everything in it when the process exits.
const std::string& private_directory();
// Writes a whole file; aborts when it can't.
void write_file(const std::string& path, const std::string& bytes);
// Runs in the private directory, then goes back to where the process was:
// libFuzzer names its corpus and artifact paths relative to that.
class InPrivateDirectory {
public:
    explicit InPrivateDirectory(const std::string& subdirectory = "");
    ~InPrivateDirectory();
    InPrivateDirectory(const InPrivateDirectory&) = delete;
    InPrivateDirectory& operator=(const InPrivateDirectory&) = delete;

private:
    int home_fd_;
};
