// Run control: the settings of a run, the file list, the phases of a run,
// the source file pass and the spool file.  Every program-wide record of
// this subsystem is declared here once.
#pragma once

#include <cstdint>

#include "counts.h"
#include "system.h"

// ---------------------------------------------------------------- limits

constexpr int kMaxFiles = 400;           // entries the file list has room for
constexpr int kLinePieceChars = 255;     // characters of one source line piece
constexpr int kReadBufferCap = 32767;    // bytes of an input file's read buffer
constexpr int kCopyBlock = 1 << 17;      // bytes of one block of the final copy by read and write
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 4;
// The limit of a table that --no-limits lifts: more than any run reaches.
constexpr int32_t kNoLimit = INT32_MAX;

// ------------------------------------------------------------- settings

// All option values of a run: 16-bit signed like the switches' numbers,
// but for the running line number of -n, which may pass 32767.
struct RunSettings {
    int16_t page_length;        // printed lines per page (-l, 60)
    int16_t page_width;         // characters per printed line (-w, 132)
    int16_t start_page;         // first page number (-p, 1)
    int16_t start_section;      // first section number (-q, 1)
    int16_t section_mode;       // 1: every file is a section (-q)
    int16_t codes_enabled;      // 1: form feeds and header titles (-c clears)
    int16_t strike_mode;        // 3: double-strike procedure headers (-d), else 1
    int16_t number_lines;       // 1: line numbers in the listing (-n)
    LineNumber line_number;     // number of the next numbered listing line
    int16_t one_proc_per_page;  // 1: a new page after each procedure (-o, with -x)
    int16_t extra_lines;        // 1: report procedure ends, space after them (-x)
    int16_t sort_by_name;       // 1: sort the table of contents by name (-s clears)
    int16_t printer_index;      // row of the printer profile table (--printer=, 1)
    int16_t toc_mode;           // 0 table + listing, 1 table only (-t), -1 listing only (-t-)
};

extern RunSettings run_settings;

// How far the tables of a run may fill: every limit test reads its limit
// here.  The limits start at the sizes of the tables' fixed storage (the
// constant named beside each field); --no-limits makes them all kNoLimit.
// A table that fills its storage below its limit grows: every such
// storage beyond the fixed one is made only once a run passes a default
// limit, so a run within them asks for memory as it always did.
struct RunLimits {
    FileIndex max_files;          // entries of the file list (kMaxFiles)
    TocIndex max_toc_rows;        // rows of the table of contents, both kinds (kMaxTocRows)
    CallIndex max_call_records;   // records of the call table (kMaxCallRecords)
    int max_response_line_chars;  // characters of one read of a response-file line (kResponseLineChars);
                                  // above kResponseLineChars, lines are read whole
    bool brace_depth_16_bits;     // the listing's brace depth wraps as a 16-bit counter (false: 64 bits)
};

extern RunLimits run_limits;
// The limits of a run without --no-limits.
extern const RunLimits default_limits;

// -------------------------------------------------------------- file list

// The marker that stands for standard input in the file list.  It is told
// apart by its address, never by its text.
extern const char standard_input_entry[];

struct FileList {
    const char** names;  // file names, or standard_input_entry: room for capacity
    FileIndex count;     // entries in use
    FileIndex current;   // index of the entry being read; while linking,
                         // the defining file of the callee found last
    FileIndex capacity;  // kMaxFiles of static storage, more once the list grows past them
};

extern FileList file_list;

// ------------------------------------------------------------ run state

extern char* program_name;         // first argument, upper-cased in place
extern InStream* current_input;    // what the source file pass reads
extern OutStream* current_output;  // spool file, then standard output
extern const char* spool_name;     // "KEP$.TMP" once the spool file is made; else nullptr

// ------------------------------------------------------------ operations

// The entry operation: the whole run.  Never returns.
[[noreturn]] void run_main(int argc, char** argv);
// Deletes the spool file (when made) and ends with status 0.
[[noreturn]] void exit_normally();
// "Memory Allocation Error", the spool file closed and deleted, status 1.
[[noreturn]] void fail_out_of_memory();
// "Memory Allocation Error" and status 1, the spool file left where it is:
// for failures once the listing pass is over.
[[noreturn]] void fail_out_of_memory_leaving_spool();
// The one way out of the process: writes what the output streams hold and
// ends with the status (-1 reaches the parent as 255).
[[noreturn]] void end_process(int status);
// When set (by fuzzers and in-process tests), end_process calls it with the
// status after writing out the streams, instead of ending the process.  It
// must not return: it leaves by throwing.
extern void (*end_process_hook)(int status);

// The banner, on standard error.
void print_banner();
// The pass over the long options ("--" and a name), before the banner:
// --no-limits and --printer= set the run's limits and printer; --help and
// --version end the run with their text on standard output, an unknown one
// with the banner and the usage text.
void read_long_options(int argc, char** argv);
// The pass over everything else: switches, file names and "-".
void parse_options(int argc, char** argv);
[[noreturn]] void print_usage();

void run_source_pass();
// What the source pass does with a line that is_procedure_header accepted:
// its row in the table of contents (a full table ends the run before
// anything is entered), its name and tree entry, then the row's id.
void enter_definition();

// Takes the spool file's name for this run (waiting for another run that
// holds it) and makes a fresh spool file the current output.
void open_spool_file();
// Closes it; a listing that could not be written whole is deleted.
void close_spool_file();
// Deletes the spool file if it is this run's own.  Safe in a signal handler.
void discard_spool_file();
void check_spool_space();
void copy_spool_to_output();
// "write error (1)": standard output took a write badly; status 1.
[[noreturn]] void fail_standard_output_write();

// Puts every program-wide record of every subsystem back to its start-up
// state, as at the start of a run.
void reset_program_state();
void reset_run_state();
void reset_spool_state();
