// The cross-reference linker and its four maps.
//
// The linker resolves each call record against the defined procedures by
// name, ignoring case; a name no input file defines (a library routine, a
// macro) is dropped.  A resolved call fills the procedure lists (who uses
// whom) and the module lists (which file calls into which).  The maps then
// show each entry with its list, three items a line in 20-column fields.
//
// Counting: a continuation line counts 1, the end of a module map entry 2,
// the end of a procedure map entry 1, a module row 2; the heading blocks
// (underlined headings) are never counted.

#include "page.h"
#include "reports.h"

namespace {

constexpr char kLinking[] = "\nLinking Cross References.....";
constexpr char kModuleTitle[] = "MODULE INTERACTION MAP";
constexpr char kProcedureTitle[] = "PROCEDURE CROSS REFERENCE MAP";
constexpr char kModuleUses[] = "          Module Name         Uses These Modules:\n\n";
constexpr char kModuleUsers[] = "          Module Name         Is Used by These Modules:\n\n";
constexpr char kProcedureUses[] = "          Procedure           Uses These Procedures:\n\n";
constexpr char kProcedureUsers[] = "          Procedure Name      Is Used By These Procedures:\n\n";
constexpr OutFormat kEntryLine = format_pieces("          %-19.19s ");
constexpr OutFormat kListItem = format_pieces("%-19.19s ");
constexpr char kContinuation[] = "\n                              ";  // and 30 blanks
constexpr char kModuleEntryEnd[] = "\n\n";
constexpr char kProcedureEntryEnd[] = "\n";
constexpr int kItemsPerLine = 3;

void add_lines(int n) {
    page_state.lines_used = static_cast<PageLines>(page_state.lines_used + n);
}

bool page_is_full() {
    return page_state.lines_used + kModuleRowRoom > page_state.body_lines;
}

void heading_block(const char* heading) {
    emit_code(&PrinterProfile::underline_start);
    out_string(current_output, heading);
    emit_code(&PrinterProfile::underline_end);
}

// Before the 4th, 7th, ... item of a list: a new line in the item columns,
// on a new page under the heading again when this one is full.
void continue_list(const char* heading) {
    out_string(current_output, kContinuation);
    add_lines(1);
    if (page_is_full()) {
        start_new_page();
        heading_block(heading);
        out_string(current_output, kContinuation);
        add_lines(1);
    }
}

void print_list_item(int item, const char* name, const char* heading) {
    if (item > 0 && item % kItemsPerLine == 0) continue_list(heading);
    out_format(current_output, &kListItem, name);
}

const char* file_name(int index) {
    return file_list.names[index];  // the standard-input entry reads "Standard Input"
}

}  // namespace

void print_module_map(IdList* links, const char* heading) {
    start_new_page();
    heading_block(heading);
    for (FileIndex f = 0; f < file_list.count; ++f) {
        if (links[f] == nullptr) continue;
        out_format(current_output, &kEntryLine, file_name(f));
        int item = 0;
        for (IdNode* v = links[f]; v != nullptr; v = v->next) print_list_item(item++, file_name(v->value), heading);
        out_string(current_output, kModuleEntryEnd);
        add_lines(2);
    }
}

void print_procedure_map(ProcList which, const char* heading) {
    start_new_page();
    heading_block(heading);
    char name[kLinePieceChars + 1];
    for (TocIndex i = 0; i < toc_table.count; ++i) {
        ProcId id = toc_table.proc_id[i];
        if (id != 0) {
            name[0] = '\0';
            find_proc_by_id(proc_tree.root, id, name);
            out_format(current_output, &kEntryLine, name);
            IdList list = nullptr;
            if (which == ProcList::uses) {
                find_uses_list(proc_tree.root, id, &list);
            } else {
                find_used_by_list(proc_tree.root, id, &list);
            }
            int item = 0;
            for (IdNode* v = list; v != nullptr; v = v->next) {
                name[0] = '\0';
                find_proc_by_id(proc_tree.root, v->value, name);
                print_list_item(item++, name, heading);
            }
            out_string(current_output, kProcedureEntryEnd);
            add_lines(1);
        } else {
            out_string(current_output, toc_table.text[i]);
            add_lines(2);
        }
        if (page_is_full()) {
            start_new_page();
            heading_block(heading);
        }
    }
}

void link_cross_references() {
    put_message("%s", kLinking);
    make_module_link_room(file_list.count);
    if (file_list.count > default_limits.max_files || toc_table.count > default_limits.max_toc_rows ||
        call_table.count > default_limits.max_call_records)
        index_id_lists();

    for (CallIndex r = 0; r < call_table.count; ++r) {
        const CallRecord& record = call_table.records[r];
        // While linking, the callee found last and its defining file are
        // the run's current procedure and file.
        current_proc_id = 0;
        ProcId callee;
        FileIndex defining_file;
        if (find_proc_by_name(proc_tree.root, record.callee_name, &callee, &defining_file) == 0) continue;
        current_proc_id = callee;
        file_list.current = defining_file;
        add_uses(proc_tree.root, record.caller_id, callee);
        add_used_by(proc_tree.root, callee, record.caller_id);
        add_module_link(module_links.uses, record.file_index, defining_file);
        add_module_link(module_links.used_by, defining_file, record.file_index);
    }
}

void print_cross_reference_maps() {
    page_state.page_number = -1;
    page_state.lines_used = 0;
    current_output = &stdout_stream;
    emit_code(&PrinterProfile::init);
    page_state.title = kModuleTitle;
    print_module_map(module_links.uses, kModuleUses);
    print_module_map(module_links.used_by, kModuleUsers);
    page_state.title = kProcedureTitle;
    print_procedure_map(ProcList::uses, kProcedureUses);
    print_procedure_map(ProcList::used_by, kProcedureUsers);
    out_flush(&stdout_stream);
    emit_form_feed();
}
