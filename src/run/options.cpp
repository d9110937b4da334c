// The command line: every argument is read once, left to right, and acts
// at once.  File names and "-" go into the file list; a switch is "-" and a
// letter (either case), some with a value attached or, for numbers, in the
// next argument.
//
// An argument that begins with "--" is a long option.  The long options
// are taken in a pass of their own before the banner and before any switch
// acts, wherever they stand, and the switches' pass then steps over them:
// they are never file names, and never a switch's value (a number must
// begin with a digit).  Of --help, --version and the unknown ones, the
// first decides how the run ends; --no-limits and --printer= only set what
// the run works with, the last --printer= counting.
#include <cstring>

#include <unistd.h>

#include "byte_classes.h"
#include "page.h"
#include "run.h"

namespace {

constexpr char kTooManyFiles[] = "%s: too many files\n";

// The usage text, row by row; the numbers filled in are fixed.
constexpr char kUsage1[] = "\nUsage: %s SWITCHES filename [...]";
constexpr char kUsage2[] =
    "\n----------------------------- VERSION %d.%d SWITCHES ------------------------\n";
constexpr char kUsage3to7[] =
    "           -@*    Replace * with Response Filename (1 filename per line    )\n"
    "           -a*    Replace * with Drive Wildcard\n"
    "           -c     Printer Codes/Dates/Page #'s off (default is Enabled     )\n"
    "           -d     Double Strike Printing Enabled   (default is Disabled    )\n"
    "           -h*    Replace * with Header Filename\n";
constexpr char kUsage8[] =
    "           -l##   Replace ## with PageLength       (default = %3d          )\n";
constexpr char kUsage9to14[] =
    "           -n     Numbers Source Lines             (Resets to 1 w/each file)\n"
    "           -o     Places 1 function on a Page      (default is multiple    )\n"
    "           -p*    Replace * with starting Page Number\n"
    "           -q*    Replace * with starting Section Number\n"
    "           -s     Sort Table of Contents by Page # (default is Func. Name  )\n"
    "           -t     Print Table of Contents Only     (-t- suppress's Table   )\n";
constexpr char kUsage15[] =
    "           -w##   Replace ## with Width            (default = %3d          )\n";
constexpr char kUsage16to17[] =
    "           -x     Enables Extra Lines after Functions (default is Disabled )\n"
    "          [...]   Means multiple filenames may be listed\n\n";
constexpr char kUsage18[] =
    "               Response Files should have 1 filename per line up to %d      \n";
constexpr char kUsage19[] =
    "         characters followed by 1 CRLF and may contain up to %d filenames.  \n\n";
constexpr char kUsage20[] =
    "               Header Files contain the Strings to Print at the top of      \n";
constexpr char kUsage21[] =
    "         every page of the listing, entire file can be up to %d bytes.";

constexpr char kLongOptionsHelp[] =
    "\n\n"
    "Long options, taken wherever they stand (never as a switch's value):\n"
    "  --no-limits      no limit on the number of files, table of contents rows\n"
    "                   and call records; a response-file line of any length\n"
    "                   gives one name\n"
    "  --printer=NAME   the printer's control codes: pcl (the default), epson,\n"
    "                   or text (none but a form feed between pages: for a\n"
    "                   pager or a file)\n"
    "  --help           this text\n"
    "  --version        the program's name and version\n";
constexpr char kVersionLine[] = "kep %d.%d\n";

constexpr char kNoLimits[] = "--no-limits";
constexpr char kPrinter[] = "--printer=";
constexpr char kHelp[] = "--help";
constexpr char kVersion[] = "--version";

// The names of --printer= and the rows of the profile table they select.
struct PrinterName {
    const char* name;
    int16_t row;
};
constexpr PrinterName kPrinterNames[] = {{"pcl", 1}, {"epson", 0}, {"text", 2}};

constexpr int kUsagePageLength = 60;
constexpr int kUsagePageWidth = 132;
constexpr int kUsageResponseLine = 49;
constexpr int kUsageHeaderBytes = 500;

// The file list's storage as the input lists take it, and back.
NameTable file_table() {
    return NameTable{file_list.names, file_list.capacity, kMaxFiles};
}

void keep_file_table(const NameTable& table) {
    file_list.names = table.names;
    file_list.capacity = table.capacity;
}

void add_file(const char* name) {
    if (file_list.count >= run_limits.max_files) {
        put_message(kTooManyFiles, program_name);
        end_process(1);
    }
    if (file_list.count == file_list.capacity) {
        NameTable table = file_table();
        if (!grow_name_table(&table)) fail_out_of_memory();
        keep_file_table(table);
    }
    file_list.names[file_list.count++] = name;
}

// The value of -l, -p, -q or -w: the digits attached to the switch, or else
// those of the next argument, which is then used up.  Its leading digits
// count, modulo 65536, as a 16-bit signed number.
int16_t read_number(int argc, char** argv, int* index) {
    const char* digits = argv[*index] + 2;
    if (*digits == '\0') {
        if (*index + 1 >= argc) print_usage();
        digits = argv[++*index];
    }
    if ((class_of(*digits) & kDigit) == 0) print_usage();
    unsigned value = 0;
    for (; (class_of(*digits) & kDigit) != 0; ++digits) {
        value = (value * 10 + static_cast<unsigned>(*digits - '0')) & 0xFFFFu;
    }
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// The names that a -a or -@ list stored in the file list's table become
// its entries; a list that failed ends the run.
void take_list(const NameTable& table, FileIndex result) {
    keep_file_table(table);
    if (result == kListNoMemory) fail_out_of_memory();
    if (result == kListFailed) end_process(1);
    file_list.count = result;
}

bool is_long_option(const char* arg) {
    return arg[0] == '-' && arg[1] == '-';
}

// The usage text to a descriptor; false when it can't all be written.
bool write_usage(int fd) {
    return write_formatted(fd, kUsage1, program_name) && write_formatted(fd, kUsage2, kVersionMajor, kVersionMinor) &&
           write_formatted(fd, "%s", kUsage3to7) && write_formatted(fd, kUsage8, kUsagePageLength) &&
           write_formatted(fd, "%s", kUsage9to14) && write_formatted(fd, kUsage15, kUsagePageWidth) &&
           write_formatted(fd, "%s", kUsage16to17) && write_formatted(fd, kUsage18, kUsageResponseLine) &&
           write_formatted(fd, kUsage19, kMaxFiles) && write_formatted(fd, "%s", kUsage20) &&
           write_formatted(fd, kUsage21, kUsageHeaderBytes);
}

// What --help and --version write goes to standard output; a write that
// fails is reported like any other on standard output.
[[noreturn]] void end_standard_output_text(bool written) {
    if (!written) fail_standard_output_write();
    end_process(0);
}

// The row that --printer=NAME selects, or -1 for an unknown name.
int16_t printer_row(const char* name) {
    for (const PrinterName& p : kPrinterNames) {
        if (std::strcmp(name, p.name) == 0) return p.row;
    }
    return -1;
}

}  // namespace

void print_usage() {
    write_usage(STDERR_FILENO);
    end_process(1);
}

void read_long_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_long_option(arg)) continue;
        if (std::strcmp(arg, kNoLimits) == 0) {
            run_limits = RunLimits{kNoLimit, kNoLimit, kNoLimit, kNoLimit, false};
        } else if (std::strncmp(arg, kPrinter, sizeof kPrinter - 1) == 0 &&
                   printer_row(arg + sizeof kPrinter - 1) >= 0) {
            run_settings.printer_index = printer_row(arg + sizeof kPrinter - 1);
        } else if (std::strcmp(arg, kHelp) == 0) {
            end_standard_output_text(write_usage(STDOUT_FILENO) &&
                                     write_formatted(STDOUT_FILENO, "%s", kLongOptionsHelp));
        } else if (std::strcmp(arg, kVersion) == 0) {
            end_standard_output_text(write_formatted(STDOUT_FILENO, kVersionLine, kVersionMajor, kVersionMinor));
        } else {
            print_banner();
            print_usage();
        }
    }
}

void parse_options(int argc, char** argv) {
    RunSettings& s = run_settings;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (is_long_option(arg)) continue;  // taken by read_long_options
        if (arg[0] != '-') {
            add_file(arg);
            continue;
        }
        if (arg[1] == '\0') {
            add_file(standard_input_entry);
            continue;
        }
        switch (to_upper_case(arg[1])) {
            case '@': {
                NameTable table = file_table();
                FileIndex n =
                    read_response_file(arg, &table, run_limits.max_files, run_limits.max_response_line_chars);
                take_list(table, n);
                break;
            }
            case 'A': {
                NameTable table = file_table();
                FileIndex n = expand_wildcard(arg, &table, run_limits.max_files);
                take_list(table, n);
                break;
            }
            case 'C': s.codes_enabled = 0; break;
            case 'D': s.strike_mode = 3; break;
            case 'H': load_header_file(arg); break;
            case 'L': s.page_length = read_number(argc, argv, &i); break;
            case 'N': s.number_lines = 1; break;
            case 'O': s.one_proc_per_page = 1; break;
            case 'P': s.start_page = read_number(argc, argv, &i); break;
            case 'Q':
                s.start_section = read_number(argc, argv, &i);
                s.section_mode = 1;
                break;
            case 'S': s.sort_by_name = 0; break;
            case 'T': s.toc_mode = arg[2] == '-' ? -1 : 1; break;
            case 'W': s.page_width = read_number(argc, argv, &i); break;
            case 'X': s.extra_lines = 1; break;
            default: print_usage();
        }
    }
}
