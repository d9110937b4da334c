// The run driver: start-up, the listing pass over every file list entry,
// the report phases in their fixed order, and the process's ways out.
//
// An interrupt, a termination request or a hang-up ends the run as the
// signal would, but without leaving a spool file cut short behind, nor the
// console in the prompt's mode.  A signal that was ignored when the run
// began (nohup, a background job) stays ignored.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_classes.h"
#include "csource.h"
#include "ending_signals.h"
#include "page.h"
#include "reports.h"
#include "run.h"

// Its text is what reports show for standard input; its address is what
// marks the entry.
const char standard_input_entry[] = "Standard Input";

RunSettings run_settings;
RunLimits run_limits;
const RunLimits default_limits = {kMaxFiles, kMaxTocRows, kMaxCallRecords, kResponseLineChars, true};
FileList file_list;
char* program_name;
InStream* current_input;
OutStream* current_output;
const char* spool_name;
void (*end_process_hook)(int status);

namespace {

constexpr char kBanner[] = "\nKEP - A C Source Code Printing and Cross Reference Utility\n";
constexpr char kBannerVersion[] = "Version %d.%d  August 1991\n\n";
constexpr char kStdinNotice[] = "Accepting Input from STDIN, ^Z to END\n";
constexpr char kCantOpenFile[] = "%s: Can't open file \"%s\"\n";
constexpr char kCantReadFile[] = "\n%s: Can't read all of file \"%s\"\n";
constexpr char kReadingFile[] = "\nReading File #%3d of %3d: \" %s \"";
constexpr char kBufferFailed[] = "Input Buffer failed to allocate.\n";
constexpr char kFileTotals[] = " Table Entries: %4d  Cross Refs: %4d";
constexpr char kOutOfMemory[] = "Memory Allocation Error\n";

char no_program_name[] = "";
const char* file_names[kMaxFiles];  // the file list's storage
InStream input_file = {-1, nullptr, 0, 0, 0, true, false, false, false, false, false, 0, 0, 0, 0};  // the one input file open at a time

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void end_by_signal(int sig) {
    discard_spool_file();
    restore_console_mode();
    end_as_signal_would(sig);
}

const RunSettings kDefaultSettings = {
    60,   // page_length
    132,  // page_width
    1,    // start_page
    1,    // start_section
    0,    // section_mode
    1,    // codes_enabled
    1,    // strike_mode
    0,    // number_lines
    1,    // line_number
    0,    // one_proc_per_page
    0,    // extra_lines
    1,    // sort_by_name
    1,    // printer_index
    0,    // toc_mode
};


// One end of a pipe whose other end is closed: reading it finds the end of
// input at once, writing it fails.  -1 when there is no pipe to be had.
int end_of_empty_pipe(bool read_end) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    close(ends[read_end ? 1 : 0]);
    return ends[read_end ? 0 : 1];
}

// Descriptors 0, 1 and 2 must not be handed out to files we open: the
// spool file would take the place of standard output or error.  A closed
// standard output is held by a descriptor that can't be written, so that
// writing to it fails and is reported.  Where /dev/null can't be opened (a
// bare sandbox), a pipe's end holds the place as well.
void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int flags = fd == STDERR_FILENO ? O_WRONLY : O_RDONLY;
        int held = open("/dev/null", flags);
        if (held < 0) held = end_of_empty_pipe(fd == STDIN_FILENO);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

void make_program_name(int argc, char** argv) {
    program_name = argc > 0 && argv[0] != nullptr ? argv[0] : no_program_name;
    for (char* p = program_name; *p != '\0'; ++p) *p = to_upper_case(*p);
}

void make_date_text() {
    std::time_t now = std::time(nullptr);
    const char* text = std::ctime(&now);
    page_state.date_text[0] = '\0';
    if (text == nullptr) return;
    size_t n = std::strcspn(text, "\n");
    if (n > static_cast<size_t>(kDateTextMax)) n = kDateTextMax;
    std::memcpy(page_state.date_text, text, n);
    page_state.date_text[n] = '\0';
}

// The spool file itself, named as an input or reached through a link,
// would be read while it is written and never come to an end.
bool is_spool_file(const InStream* in, const struct stat& spool) {
    return static_cast<uint64_t>(spool.st_dev) == in->device && static_cast<uint64_t>(spool.st_ino) == in->inode;
}

// Opens entry i for the source file pass; false when it can't be read.
bool open_entry(FileIndex i, const struct stat& spool) {
    const char* name = file_list.names[i];
    if (name == standard_input_entry) {
        current_input = standard_input();
        page_state.title = standard_input_entry;
        put_message("%s", kStdinNotice);
        return true;
    }
    page_state.title = name;
    if (!open_input_file(&input_file, name) || is_spool_file(&input_file, spool)) {
        close_input(&input_file);
        put_message(kCantOpenFile, program_name, name);
        return false;
    }
    put_message(kReadingFile, i + 1, file_list.count, name);
    if (!set_input_buffer(&input_file, kReadBufferCap)) put_message("%s", kBufferFailed);
    current_input = &input_file;
    return true;
}

void run_listing_pass() {
    struct stat spool;
    if (fstat(spool_stream.fd, &spool) != 0) {
        // Nothing can be that file then: no input matches it.
        spool.st_dev = 0;
        spool.st_ino = 0;
    }
    for (FileIndex i = 0; i < file_list.count; ++i) {
        if (!open_entry(i, spool)) continue;
        if (current_proc_name != nullptr) {
            release_memory(current_proc_name);
            current_proc_name = nullptr;
        }
        file_list.current = i;
        // A read that failed ended the file early: its listing is what
        // was read, and says so.  (Standard input given again reads
        // nothing: its failure was told the first time.)
        const bool failed_before = current_input->read_failed;
        run_source_pass();
        const bool cut_short = current_input->read_failed && !failed_before;
        if (current_input != standard_input()) {
            close_input(&input_file);
            put_message(kFileTotals, toc_table.count, call_table.count);
        }
        if (cut_short) put_message(kCantReadFile, program_name, file_list.names[i]);
    }
}

}  // namespace

void reset_run_state() {
    run_settings = kDefaultSettings;
    run_limits = default_limits;
    if (file_list.capacity > kMaxFiles) release_memory(file_list.names);
    std::memset(file_names, 0, sizeof file_names);
    file_list = FileList{file_names, 0, 0, kMaxFiles};
    program_name = no_program_name;
    current_input = nullptr;
    current_output = nullptr;
    spool_name = nullptr;
    close_input(&input_file);
    reset_spool_state();
}

void reset_program_state() {
    reset_system_state();
    reset_run_state();
    reset_page_state();
    reset_csource_state();
    reset_reports_state();
}

void run_main(int argc, char** argv) {
    hold_standard_descriptors();
    // A closed pipe, or a file size limit met, is reported as a failed
    // write, not a silent death that leaves the spool file behind
    // unexplained.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    catch_ending_signals(kEndingSignals, end_by_signal);
    reset_program_state();
    make_program_name(argc, argv);
    make_date_text();
    if (argc < 2) print_usage();

    read_long_options(argc, argv);
    print_banner();
    parse_options(argc, argv);
    if (file_list.count == 0) {
        file_list.names[0] = standard_input_entry;
        file_list.count = 1;
    }
    page_state.body_lines = static_cast<PageLines>(body_lines_for(run_settings.page_length));
    page_state.page_number = run_settings.start_page;
    page_state.section_number = run_settings.start_section;

    open_spool_file();
    select_printer_profile();
    run_listing_pass();

    if (page_state.page_number > 1 || page_state.lines_used > 0) emit_form_feed();
    close_spool_file();
    put_message("\n\n");
    check_spool_space();

    if (run_settings.toc_mode != -1) print_toc();
    link_cross_references();
    print_cross_reference_maps();
    if (run_settings.toc_mode != 1) copy_spool_to_output();
    exit_normally();
}

void print_banner() {
    put_message("%s", kBanner);
    put_message(kBannerVersion, kVersionMajor, kVersionMinor);
}

void exit_normally() {
    if (!out_flush(&stdout_stream)) fail_standard_output_write();
    discard_spool_file();
    end_process(0);
}

void fail_out_of_memory() {
    if (spool_name != nullptr) {
        out_close(&spool_stream);  // what it held is deleted with it
        discard_spool_file();
    }
    fail_out_of_memory_leaving_spool();
}

void fail_out_of_memory_leaving_spool() {
    put_message("%s", kOutOfMemory);
    end_process(1);
}

void end_process(int status) {
    // Like the C library's exit: what the streams gather still goes out.
    if (spool_stream.fd >= 0) out_close(&spool_stream);
    out_flush(&stdout_stream);
    if (end_process_hook != nullptr) end_process_hook(status);
    std::_Exit(status);
}
