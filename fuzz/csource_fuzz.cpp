// Fuzz target: the procedure header recognizer and the call-site scanner,
// line by line, as the source pass calls them.
//
// The first byte chooses -n, -d and -x; the rest is up to three files,
// split at 0xFF bytes.  Each file starts as the driver and the source pass
// start one (the procedure name dropped, a new page, the module row, the
// per-file states afresh); each line piece is stripped and, at brace depth
// 0, offered to is_procedure_header (enter_definition when it accepts) and
// else to scan_calls, and then printed, which moves the brace depth on.
//
// Checked on every line, against plain models of the rules (reference.h):
// whether the line is taken for a header and what it captured; the calls
// it records, in order, under the current procedure and file, and only
// while a procedure is current and the table has room; the comment and
// string states of the scanner and of the printer, the brace depth and
// the end-of-procedure flag.  A rejected line leaves no trace; an accepted
// one registers a name of name characters under the id the tree gives it,
// the same id for the same name.  At the end the tree is ordered by name,
// its ids run from 1 without gaps, and its lookups by id and by name
// ignoring case give what a walk of the tree in pre-order gives.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "csource.h"
#include "page.h"
#include "reports.h"
#include "reference.h"
#include "run.h"
#include "support.h"

namespace {

const char* const kFileNames[3] = {"fuzz-a.c", "fuzz-b.c", "fuzz-c.c"};

bool is_letter_or_digit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_name_char(unsigned char c) {
    return is_letter_or_digit(c) || c == '*' || c == '_';
}

void check_registration(const std::string& captured, int row, std::map<std::string, ProcId>* ids) {
    FUZZ_CHECK(toc_table.count == row + 1);
    FUZZ_CHECK(captured == toc_table.text[row]);
    FUZZ_CHECK(toc_table.page[row] == page_state.page_number);
    FUZZ_CHECK(current_proc_name != nullptr);
    std::string name = current_proc_name;
    for (char c : name) FUZZ_CHECK(is_name_char(static_cast<unsigned char>(c)));
    FUZZ_CHECK(toc_table.proc_id[row] == current_proc_id);
    auto known = ids->find(name);
    if (known != ids->end()) {
        FUZZ_CHECK(current_proc_id == known->second);
    } else {
        FUZZ_CHECK(current_proc_id == proc_id_counter && proc_id_counter == static_cast<ProcId>(ids->size() + 1));
        (*ids)[name] = current_proc_id;
    }
}

void check_calls(const std::vector<std::string>& names, int first, FileIndex file_index) {
    size_t expected = current_proc_name == nullptr ? 0 : names.size();
    const size_t room = static_cast<size_t>(run_limits.max_call_records - first);
    if (expected > room) expected = room;
    FUZZ_CHECK(call_table.count - first == static_cast<int>(expected));
    for (size_t i = 0; i < expected; ++i) {
        const CallRecord& r = call_table.records[first + static_cast<int>(i)];
        FUZZ_CHECK(names[i] == r.callee_name);
        FUZZ_CHECK(r.caller_id == current_proc_id && r.file_index == file_index);
    }
}

unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const char* a, const char* b) {
    for (; fold(static_cast<unsigned char>(*a)) == fold(static_cast<unsigned char>(*b)); ++a, ++b) {
        if (*a == '\0') return true;
    }
    return false;
}

// The first entry in pre-order (node, left, right) that satisfies match.
template <typename Match>
const ProcEntry* first_in_pre_order(const ProcNode* node, Match match) {
    if (node == nullptr) return nullptr;
    if (match(node->entry)) return node->entry;
    if (const ProcEntry* e = first_in_pre_order(node->left, match)) return e;
    return first_in_pre_order(node->right, match);
}

void collect_in_order(const ProcNode* node, std::vector<const ProcEntry*>* out) {
    if (node == nullptr) return;
    collect_in_order(node->left, out);
    out->push_back(node->entry);
    collect_in_order(node->right, out);
}

void check_tree(const std::map<std::string, ProcId>& ids) {
    std::vector<const ProcEntry*> entries;
    collect_in_order(proc_tree.root, &entries);
    FUZZ_CHECK(entries.size() == ids.size() && proc_id_counter == static_cast<ProcId>(ids.size()));
    for (size_t i = 1; i < entries.size(); ++i) FUZZ_CHECK(std::strcmp(entries[i - 1]->name, entries[i]->name) < 0);
    for (const ProcEntry* e : entries) FUZZ_CHECK(ids.at(e->name) == e->id);

    char found[kLinePieceChars + 1];
    std::map<ProcId, const ProcEntry*> by_id;
    for (const ProcEntry* e : entries) FUZZ_CHECK(by_id.emplace(e->id, e).second);
    for (int n = 0; n <= proc_id_counter + 1; ++n) {
        const ProcId id = static_cast<ProcId>(n);
        auto e = by_id.find(id);
        FUZZ_CHECK(find_proc_by_id(proc_tree.root, id, found) == (e != by_id.end()));
        if (e != by_id.end()) FUZZ_CHECK(std::strcmp(found, e->second->name) == 0);
    }
    std::vector<const char*> names;
    for (const ProcEntry* e : entries) names.push_back(e->name);
    for (int i = 0; i < call_table.count; ++i) names.push_back(call_table.records[i].callee_name);
    for (const char* name : names) {
        const ProcEntry* e = first_in_pre_order(proc_tree.root, [name](const ProcEntry* x) { return same_ignoring_case(x->name, name); });
        ProcId id = 0;
        FileIndex file = -1;
        int found_one = find_proc_by_name(proc_tree.root, name, &id, &file);
        FUZZ_CHECK(found_one == (e != nullptr));
        if (e != nullptr) FUZZ_CHECK(id == e->id && file == e->file_index);
    }
}

// One file through the pass, every line checked.
void pass_file(int index, const std::string& text, std::map<std::string, ProcId>* ids) {
    if (current_proc_name != nullptr) {
        release_memory(current_proc_name);
        current_proc_name = nullptr;
    }
    file_list.current = static_cast<FileIndex>(index);
    page_state.title = kFileNames[index];
    start_new_page();
    add_module_row();
    if (run_settings.number_lines) run_settings.line_number = 1;
    listing_state = ListingState{false, false, 0};
    scan_in_comment = false;
    scan_in_string = false;

    std::vector<unsigned char> bytes(text.begin(), text.end());
    InStream in = memory_stream(bytes.data(), bytes.size());
    PageState& page = page_state;
    TrackModel track;
    ScanModel scan;
    char piece[kLinePieceChars + 1];
    int end_of_procedure = 0;
    for (;;) {
        int got;
        char* line = read_line_in_place(&in, piece, kLinePieceChars, &got);
        if (line == piece && got == 0) break;
        const size_t length = make_source_line(line, got);
        if (end_of_procedure == 1) space_after_procedure();
        if (page.lines_used + 1 > page.body_lines) start_new_page();

        bool scanned = true;
        const int first_record = call_table.count;
        FUZZ_CHECK(listing_state.brace_depth == track.depth);
        if (listing_state.brace_depth != 0) {
            scan_calls(line, length);
        } else {
            std::string model_captured;
            const bool model_accepts = !track.in_comment && !track.in_string && model_header(line, &model_captured);
            const char* name_before = current_proc_name;
            const int rows_before = toc_table.count;
            const int lines_before = page.lines_used;
            if (spool_stream.used > kOutBufferSize / 2) out_flush(&spool_stream);
            spool_stream.write_failed = false;
            const size_t used_before = spool_stream.used;
            const bool accepted = is_procedure_header(line) == 1;
            FUZZ_CHECK(accepted == model_accepts);
            if (accepted) {
                FUZZ_CHECK(model_captured == captured_header);
                FUZZ_CHECK(page.lines_used == lines_before + (run_settings.number_lines ? 1 : 0));
                try {
                    enter_definition();
                } catch (const ProcessEnded& end) {
                    FUZZ_CHECK(end.status == 1 && toc_table.count == run_limits.max_toc_rows);
                    throw;
                }
                check_registration(model_captured, rows_before, ids);
                scanned = false;
            } else {
                FUZZ_CHECK(spool_stream.used == used_before && !spool_stream.write_failed);
                FUZZ_CHECK(page.lines_used == lines_before && current_proc_name == name_before);
                scan_calls(line, length);
            }
        }
        if (scanned) check_calls(model_scan(&scan, line), first_record, static_cast<FileIndex>(index));
        // A full call table ends the scanning, and with it the scanner's states.
        if (first_record < run_limits.max_call_records) {
            FUZZ_CHECK(scan_in_comment == scan.in_comment && scan_in_string == scan.in_string);
        }
        end_of_procedure = print_listing_line(line, length);
        page.lines_used = static_cast<PageLines>(page.lines_used + 1);
        FUZZ_CHECK(end_of_procedure == model_track(&track, line, run_settings.extra_lines != 0));
        FUZZ_CHECK(listing_state.in_comment == track.in_comment && listing_state.in_string == track.in_string);
        FUZZ_CHECK(listing_state.brace_depth == track.depth);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_reset();
    ByteReader bytes{data, size};
    uint8_t flags = bytes.next();
    RunSettings& s = run_settings;
    s.number_lines = flags & 1;
    s.strike_mode = (flags >> 1) & 1 ? 3 : 1;
    s.extra_lines = (flags >> 2) & 1;
    page_state.body_lines = 56;
    std::strcpy(page_state.date_text, "Sat Aug 31 14:05:09 1991");
    select_printer_profile();
    current_output = &spool_stream;

    std::vector<std::string> files = split_parts(bytes.data, bytes.size, 0xFF, 3);
    file_list.count = static_cast<FileIndex>(files.size());
    for (size_t i = 0; i < files.size(); ++i) file_list.names[i] = kFileNames[i];
    std::map<std::string, ProcId> ids;
    try {
        for (size_t i = 0; i < files.size(); ++i) pass_file(static_cast<int>(i), files[i], &ids);
    } catch (const ProcessEnded&) {
        return 0;  // the table of contents is full: checked where it happened
    }
    check_tree(ids);
    return 0;
}
