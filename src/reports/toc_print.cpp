// The table of contents on standard output: procedure rows sorted by name
// within each module (unless -s), on unnumbered pages.  A procedure row
// puts its name in column 20 and dot leaders up to column 68, with the
// page number from column 70.
#include <cstring>

#include "page.h"
#include "reports.h"

namespace {

constexpr char kSorting[] = "\nSorting Table of Contents.....";
constexpr char kTocTitle[] = "TABLE of CONTENTS";
constexpr OutFormat kPageNumber = format_pieces(" %d\n");
constexpr int kNameColumn = 20;
constexpr int kLeaderEnd = 68;

// The sort's order of rows, its merge scratch and each row's key prefix
// (folded_prefix of its key), for a table within its default size; a
// larger one gets them for the sort from allocate_memory.
TocIndex fixed_order[kMaxTocRows];
TocIndex fixed_scratch[kMaxTocRows];
uint64_t fixed_prefixes[kMaxTocRows];
const uint64_t* key_prefixes;  // of the sort under way, by row

bool is_module_row(int row) {
    return toc_table.text[row][0] == '\n';
}

const char* key_of_row(TocIndex row) {
    return toc_table.text[row] + toc_table.key_start[row];
}

// Whether row a's key is greater than row b's: by their first eight bytes
// when those differ, which is mostly so.
bool key_after(TocIndex a, TocIndex b) {
    return compare_past_prefix(key_prefixes[a], key_prefixes[b],
                               [=] { return compare_ignoring_case(key_of_row(a) + 8, key_of_row(b) + 8); }) > 0;
}

// A stable merge sort of n rows by key, through scratch of room for n.
void sort_rows(TocIndex* rows, TocIndex* scratch, TocIndex n) {
    if (n < 2) return;
    TocIndex half = n / 2;
    sort_rows(rows, scratch, half);
    sort_rows(rows + half, scratch, n - half);
    if (!key_after(rows[half - 1], rows[half])) return;  // in order already
    TocIndex i = 0, j = half, k = 0;
    while (i < half && j < n) scratch[k++] = key_after(rows[i], rows[j]) ? rows[j++] : rows[i++];
    while (i < half) scratch[k++] = rows[i++];
    std::memcpy(rows, scratch, sizeof(TocIndex) * static_cast<size_t>(k));  // the rest of the right half stays
}

// Moves the rows of the table so that row p holds what was row order[p],
// cycle by cycle (order is used up).
void put_rows_in_order(TocIndex* order, TocIndex count) {
    TocTable& toc = toc_table;
    for (TocIndex start = 0; start < count; ++start) {
        if (order[start] == start) continue;
        char* text = toc.text[start];
        PageNumber page = toc.page[start];
        ProcId proc_id = toc.proc_id[start];
        int key_start = toc.key_start[start];
        TocIndex p = start;
        for (TocIndex from = order[p]; from != start; from = order[p]) {
            toc.text[p] = toc.text[from];
            toc.page[p] = toc.page[from];
            toc.proc_id[p] = toc.proc_id[from];
            toc.key_start[p] = toc.key_start[from];
            order[p] = p;
            p = from;
        }
        toc.text[p] = text;
        toc.page[p] = page;
        toc.proc_id[p] = proc_id;
        toc.key_start[p] = key_start;
        order[p] = p;
    }
}

}  // namespace

void sort_toc() {
    put_message("%s", kSorting);
    TocTable& toc = toc_table;

    // The order that passes of adjacent exchanges give, which exchange a
    // pair of procedure rows whose keys are out of order until a pass makes
    // no exchange: each module's procedure rows sorted among themselves,
    // equal keys in the order met, and module rows where they stand.  That
    // is what a stable sort of each module's rows gives, in n log n.
    TocIndex* order = fixed_order;
    TocIndex* scratch = fixed_scratch;
    uint64_t* prefixes = fixed_prefixes;
    if (toc.count > kMaxTocRows) {
        const size_t rows = static_cast<size_t>(toc.count);
        prefixes = static_cast<uint64_t*>(allocate_memory((sizeof(uint64_t) + 2 * sizeof(TocIndex)) * rows));
        if (prefixes == nullptr) fail_out_of_memory_leaving_spool();
        order = reinterpret_cast<TocIndex*>(prefixes + rows);
        scratch = order + toc.count;
    }
    for (TocIndex i = 0; i < toc.count; ++i) {
        order[i] = i;
        prefixes[i] = folded_prefix(key_of_row(i));
    }
    key_prefixes = prefixes;
    for (TocIndex first = 0; first < toc.count;) {
        TocIndex end = first;
        while (end < toc.count && !is_module_row(end)) ++end;
        sort_rows(order + first, scratch, end - first);
        first = end + 1;
    }
    put_rows_in_order(order, toc.count);
    key_prefixes = nullptr;
    if (prefixes != fixed_prefixes) release_memory(prefixes);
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
        int k = toc.key_start[i];
        int pad = k < kNameColumn ? kNameColumn - k : 0;
        int length = static_cast<int>(std::strlen(text));
        out_repeat(current_output, ' ', pad);
        out_text(current_output, text, static_cast<size_t>(length));
        out_repeat(current_output, ' ', 1);
        int n = pad + length;
        if (n < kLeaderEnd) out_repeat(current_output, '.', kLeaderEnd - n);
        out_format(current_output, &kPageNumber, toc.page[i]);
    }
    out_flush(&stdout_stream);
    emit_form_feed();
}
