// The table of contents on standard output: procedure rows sorted by name
// within each module (unless -s), on unnumbered pages.  A procedure row
// puts its name in column 20 and dot leaders up to column 68, with the
// page number from column 70.
#include <cstdio>
#include <cstring>
#include <utility>

#include "page.h"
#include "reports.h"

namespace {

constexpr char kSorting[] = "\nSorting Table of Contents.....";
constexpr char kTocTitle[] = "TABLE of CONTENTS";
constexpr char kPageNumber[] = " %d\n";
constexpr int kNameColumn = 20;
constexpr int kLeaderEnd = 68;

bool is_module_row(int row) {
    return toc_table.text[row][0] == '\n';
}

}  // namespace

void sort_toc() {
    std::fputs(kSorting, stderr);
    TocTable& toc = toc_table;
    // Each row's key begins at its name; the start moves with the row.
    int* key_start = toc.key_start;
    for (int i = 0; i < toc.count; ++i) key_start[i] = is_module_row(i) ? 0 : find_name_start(toc.text[i]);

    // Passes of adjacent exchanges until one makes none.  A pair with a
    // module row is never touched, so rows stay under their own module, and
    // equal keys never exchange, so they keep their order.  As no exchange
    // crosses a module row, each module's rows take their passes alone.
    for (int first = 0; first < toc.count;) {
        int end = first;
        while (end < toc.count && !is_module_row(end)) ++end;
        bool exchanged = true;
        while (exchanged) {
            exchanged = false;
            for (int i = first; i + 1 < end; ++i) {
                if (compare_ignoring_case(toc.text[i] + key_start[i], toc.text[i + 1] + key_start[i + 1]) <= 0) continue;
                std::swap(toc.text[i], toc.text[i + 1]);
                std::swap(toc.page[i], toc.page[i + 1]);
                std::swap(toc.proc_id[i], toc.proc_id[i + 1]);
                std::swap(key_start[i], key_start[i + 1]);
                exchanged = true;
            }
        }
        first = end + 1;
    }
}

void print_toc() {
    TocTable& toc = toc_table;
    PageState& page = page_state;
    if (toc.count == 0) return;
    if (run_settings.sort_by_name) sort_toc();

    page.title = kTocTitle;
    page.page_number = -1;
    page.lines_used = 0;
    current_output = &stdout_stream;
    emit_code(&PrinterProfile::init);
    start_new_page();

    for (int i = 0; i < toc.count; ++i) {
        const char* text = toc.text[i];
        if (is_module_row(i)) {
            if (page.lines_used + kModuleRowRoom > page.body_lines) start_new_page();
            out_string(current_output, text);
            page.lines_used = static_cast<PageLines>(page.lines_used + 2);
            continue;
        }
        page.lines_used = static_cast<PageLines>(page.lines_used + 1);
        if (page.lines_used > page.body_lines) start_new_page();
        int k = find_name_start(text);
        int pad = k < kNameColumn ? kNameColumn - k : 0;
        int length = static_cast<int>(std::strlen(text));
        out_repeat(current_output, ' ', pad);
        out_text(current_output, text, static_cast<size_t>(length));
        out_text(current_output, " ", 1);
        int n = pad + length;
        if (n < kLeaderEnd) out_repeat(current_output, '.', kLeaderEnd - n);
        out_format(current_output, kPageNumber, toc.page[i]);
    }
    out_flush(&stdout_stream);
    emit_form_feed();
}
