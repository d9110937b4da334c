// The source file pass: one input file, line piece by line piece, through
// pagination, the procedure header test or the call scan, and the listing
// printer, in that order.  Each file starts with the states of the
// printer and of the scanner afresh.
#include <cstring>

#include "csource.h"
#include "page.h"
#include "reports.h"
#include "run.h"

void enter_definition() {
    TocIndex row = add_procedure_row(captured_header, page_state.page_number);
    toc_table.proc_id[row] = register_procedure();
}

void run_source_pass() {
    PageState& page = page_state;
    char piece[kLinePieceChars + 1];

    if (run_settings.section_mode == 1) {
        page.page_number = 1;
        page.lines_used = 0;
        emit_form_feed();
    }
    start_new_page();
    add_module_row();
    // What starts afresh with every file.
    if (run_settings.number_lines) run_settings.line_number = 1;
    listing_state = ListingState{false, false, 0};
    scan_in_comment = false;
    scan_in_string = false;
    int end_of_procedure = 0;

    for (;;) {
        int got;
        char* line = read_line_in_place(current_input, piece, kLinePieceChars, &got);
        if (line == piece && got == 0) break;
        // A line is its text up to the first NUL, without trailing white space.
        size_t length = line == piece ? strnlen(line, static_cast<size_t>(got)) : static_cast<size_t>(got);
        length = strip_trailing_space(line, length);
        if (end_of_procedure == 1) space_after_procedure();
        if (page.lines_used + 1 > page.body_lines) start_new_page();
        // The depth is the one the previous line left; this line's braces
        // count only once it is printed.
        if (listing_state.brace_depth != 0) {
            scan_calls(line, length);
        } else if (is_procedure_header(line) == 1) {
            enter_definition();
        } else {
            scan_calls(line, length);
        }
        end_of_procedure = print_listing_line(line, length);
        page.lines_used = static_cast<PageLines>(page.lines_used + 1);
    }

    if (run_settings.section_mode == 1) page.section_number = next_number(page.section_number);
}
