// The rows of the table of contents, gathered during the listing pass: a
// module row when a file begins, a procedure row (made by the header
// recognizer) for each definition.  A module row is the text that the
// table prints for the file: an empty line, then "Module:", the file name
// in large print, filler tabs, and its first page (or section) with the
// file's date (the year in its last two digits) and time.
#include <cstdio>
#include <cstring>

#include "page.h"
#include "reports.h"

TocTable toc_table;

namespace {

// The table's storage.
char* row_texts[kMaxTocRows];
PageNumber row_pages[kMaxTocRows];
ProcId row_proc_ids[kMaxTocRows];
int row_key_starts[kMaxTocRows];

constexpr char kTooManyRows[] = "%s: too many table of contents entries\n";
constexpr char kModuleLead[] = "\n\tModule: ";
constexpr char kPageText[] = "  Page %4d  (%s  %s)\n";
constexpr char kSectionText[] = "  Section %4d (%s  %s)\n";
constexpr char kDateFormat[] = "%02d-%02d-%02d";
constexpr char kTimeFormat[] = "%02d:%02d";
constexpr int kPageTextMax = 48;  // the longest page or section text, with room to spare

// A column of the table in storage for twice its rows.
template <typename T>
void grow_column(T** column) {
    T* grown = grown_storage(*column, toc_table.capacity, kMaxTocRows);
    if (grown == nullptr) fail_out_of_memory();
    *column = grown;
}

template <typename T>
void release_column(T* column, const T* fixed) {
    if (column != fixed) release_memory(column);
}

void ensure_toc_room() {
    TocTable& toc = toc_table;
    if (toc.count >= run_limits.max_toc_rows) {
        put_message(kTooManyRows, program_name);
        end_process(1);
    }
    if (toc.count < toc.capacity) return;
    grow_column(&toc.text);
    grow_column(&toc.page);
    grow_column(&toc.proc_id);
    grow_column(&toc.key_start);
    toc.capacity *= 2;
}

}  // namespace

void format_file_stamp(const char* name, char* date_text, char* time_text) {
    // The file being read is the one of that name: what its open learnt
    // answers for it.
    if (find_opened(name, current_input, &file_info) == kSearchNoMemory) fail_out_of_memory();
    unsigned date = file_info.write_date;
    std::snprintf(date_text, 10, kDateFormat, static_cast<int>((date >> 5) & 0xF), static_cast<int>(date & 0x1F),
                  static_cast<int>(((date >> 9) + 80) % 100));
    unsigned time = file_info.write_time;
    int hour = static_cast<int>(time >> 11);
    int minute = static_cast<int>((time >> 5) & 0x3F);
    std::snprintf(time_text, 6, kTimeFormat, hour > 12 ? hour - 12 : hour, minute);
    std::strcat(time_text, hour >= 12 ? " pm" : " am");
}

void add_module_row() {
    ensure_toc_room();
    const char* title = page_state.title != nullptr ? page_state.title : "";
    const CodeBytes& wide = active_profile->wide_print;
    const CodeBytes& body = active_profile->body_print;
    size_t title_length = std::strlen(title);
    // Tabs that bring the page text to about the same column whatever the
    // length of the (large print) name.
    size_t width = kTitleCharColumns * title_length + kModuleRowLead;
    size_t tabs = width < kModuleRowFill ? (kModuleRowFill - width) / kTabColumns : 0;
    size_t lead = sizeof kModuleLead - 1;
    size_t size = lead + static_cast<size_t>(wide.length) + title_length + static_cast<size_t>(body.length) + tabs +
                  kPageTextMax + 1;
    auto* text = static_cast<char*>(allocate_memory(size));
    if (text == nullptr) fail_out_of_memory();

    char* p = text;
    std::memcpy(p, kModuleLead, lead);
    p += lead;
    std::memcpy(p, wide.bytes, static_cast<size_t>(wide.length));
    p += wide.length;
    std::memcpy(p, title, title_length);
    p += title_length;
    std::memcpy(p, body.bytes, static_cast<size_t>(body.length));
    p += body.length;
    std::memset(p, '\t', tabs);
    p += tabs;

    char date_text[10];
    char time_text[9];
    format_file_stamp(title, date_text, time_text);
    if (run_settings.section_mode) {
        std::snprintf(p, kPageTextMax + 1, kSectionText, page_state.section_number, date_text, time_text);
    } else {
        std::snprintf(p, kPageTextMax + 1, kPageText, page_state.page_number, date_text, time_text);
    }
    toc_table.text[toc_table.count] = text;
    toc_table.key_start[toc_table.count] = 0;
    toc_table.count = static_cast<TocIndex>(toc_table.count + 1);
}

TocIndex add_procedure_row(const char* text, PageNumber page) {
    ensure_toc_room();
    char* copy = dup_string(text);
    if (copy == nullptr) fail_out_of_memory();
    TocIndex row = toc_table.count;
    toc_table.text[row] = copy;
    toc_table.key_start[row] = find_name_start(copy);
    toc_table.page[row] = page;
    toc_table.count = static_cast<TocIndex>(row + 1);
    return row;
}

void reset_reports_state() {
    for (TocIndex i = 0; i < toc_table.count; ++i) release_memory(toc_table.text[i]);
    release_column(toc_table.text, row_texts);
    release_column(toc_table.page, row_pages);
    release_column(toc_table.proc_id, row_proc_ids);
    release_column(toc_table.key_start, row_key_starts);
    std::memset(row_texts, 0, sizeof row_texts);
    std::memset(row_pages, 0, sizeof row_pages);
    std::memset(row_proc_ids, 0, sizeof row_proc_ids);
    toc_table = TocTable{0, kMaxTocRows, row_texts, row_pages, row_proc_ids, row_key_starts};
}
