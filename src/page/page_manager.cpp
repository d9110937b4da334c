// The page manager: where a page ends and how the next one begins.
//
// Every writer of pages (the source pass, the listing printer, the header
// recognizer, the table of contents and the maps) counts its own lines into
// page_state.lines_used and decides for itself when a page is full by
// comparing it with body_lines; it then calls start_new_page.  A page that
// holds more than kHeaderLines counted lines is ejected; an empty page
// (lines_used 0) gets its header, which counts header_lines + kHeaderLines.
// A page holding 1 to kHeaderLines lines -- without a header file, one
// that holds only its header -- is left alone, so that a writer may call
// start_new_page freely at the start of a phase.  With a header file, a
// page that holds only its header is ended like any other.
#include <cstring>

#include "page.h"
#include "run.h"

PageState page_state;

namespace {

constexpr OutFormat kNumberedHeader = format_pieces("%s\tPage: %d\n\n\n");
constexpr OutFormat kSectionHeader = format_pieces("%s\tSection %3d - %d\n\n\n");
constexpr OutFormat kUnnumberedHeader = format_pieces("\n%s\n");
constexpr char kCantOpenHeader[] = "Can't Open Header File %s\n";
constexpr char kCantReadHeader[] = "Can't Read Header File %s\n";

void add_lines(int n) {
    page_state.lines_used = static_cast<PageLines>(page_state.lines_used + n);
}

}  // namespace

void start_new_page() {
    PageState& page = page_state;
    if (page.lines_used > kHeaderLines) {
        if (page.page_number >= 0) page.page_number = next_number(page.page_number);
        emit_form_feed();
        page.lines_used = 0;
    }
    if (page.lines_used == 0) print_page_header();
}

void print_page_header() {
    PageState& page = page_state;
    OutStream* out = current_output;
    out_line(out, "", 0);  // an empty line: the line end alone

    // The title is printed large, and the tabs after it bring the date to
    // about the column it has without a title.
    long width = 0;
    if (run_settings.codes_enabled) {
        const char* title = page.title != nullptr ? page.title : "";
        emit_code(&PrinterProfile::wide_print);
        size_t length = std::strlen(title);
        out_text(out, title, length);
        emit_code(&PrinterProfile::body_print);
        width = kTitleCharColumns * static_cast<long>(length);
    }
    long tabs = kDateTabs - (width + kTabColumns - 1) / kTabColumns;
    if (tabs > 0) out_repeat(out, '\t', static_cast<int>(tabs));

    if (page.page_number > 0) {
        if (run_settings.section_mode == 0) {
            out_format(out, &kNumberedHeader, page.date_text, page.page_number);
        } else {
            out_format(out, &kSectionHeader, page.date_text, page.section_number, page.page_number);
        }
    } else {
        out_format(out, &kUnnumberedHeader, page.date_text);
    }
    if (page.header_lines != 0) out_string(out, page.header_text);
    add_lines(page.header_lines + kHeaderLines);
}

void space_after_procedure() {
    int length = run_settings.page_length;
    if (procedure_page_full(length) < page_state.lines_used || run_settings.one_proc_per_page) {
        start_new_page();
        return;
    }
    out_repeat(current_output, '\n', procedure_spacing(length));
    add_lines(procedure_spacing(length));
}

void load_header_file(const char* switch_text) {
    const char* name = switch_text + 2;
    InStream in;
    if (!open_input_file(&in, name)) {
        put_message(kCantOpenHeader, name);
        end_process(1);
    }
    int stored = read_chars(&in, page_state.header_text, kHeaderTextMax);
    // A text cut short by a failed read is no header file to print.
    const bool read_failed = in.read_failed;
    close_input(&in);
    if (read_failed) {
        put_message(kCantReadHeader, name);
        end_process(1);
    }
    int lines = 0;
    for (int i = 0; i < stored; ++i) {
        if (page_state.header_text[i] == '\n') ++lines;
    }
    page_state.header_lines = static_cast<PageLines>(lines);
}

void reset_page_state() {
    std::memset(&page_state, 0, sizeof page_state);
    page_state.page_number = 1;
    page_state.section_number = 1;
    std::memset(&listing_state, 0, sizeof listing_state);
    reset_listing_printer();
    active_profile = &profile_table[1];
}
