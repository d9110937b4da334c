// The procedure header recognizer.  Without parsing C, a definition is
// taken to be a line, met outside all braces, that holds a name followed by
// one parenthesised parameter list and after it nothing but white space or
// the start of a comment: the classic form whose parameter declarations and
// "{" follow on later lines.  A line ending in "{" or ";" is never one.
//
// The line is read in four phases: before "(", inside the list, after ")",
// and after a "/" that follows ")".  A tab or line feed before the "("
// throws away what was captured, so "static int\tcount(fp)" captures
// "count(fp)".
#include <cstring>

#include "byte_classes.h"
#include "csource.h"
#include "page.h"

char captured_header[kLinePieceChars + 1];
char* current_proc_name;

namespace {

// Writes what an accepted header adds ahead of its listing line: a blank
// line when numbering, and with double strike the line's start up to its
// "(" followed by a carriage return, so that the listing line overprints it.
void write_header_extras(const char* line) {
    if (run_settings.number_lines) {
        out_text(current_output, "\n", 1);
        page_state.lines_used = static_cast<PageLines>(page_state.lines_used + 1);
    }
    if (run_settings.strike_mode == 3) print_overstrike(line);
}

}  // namespace

int is_procedure_header(const char* line) {
    if (listing_state.in_comment || listing_state.in_string) return 0;
    // A line without "(" is never accepted, and a rejected line leaves
    // nothing behind: most lines met outside all braces are rejected here.
    if (std::strchr(line, '(') == nullptr) return 0;

    // What is captured is one stretch of the line: from after the last tab
    // or line feed before the "(" to the ")" (or the line's end, when the
    // list isn't closed).  The line is read through first; only an
    // accepted one is copied.
    const char* start = line;
    const char* p = line;
    for (;;) {  // before the list
        while ((class_of(*p) & kHeaderText) != 0) ++p;
        if (*p == '(') break;
        if (*p != '\t' && *p != '\n') return 0;
        start = ++p;
    }
    ++p;
    while ((class_of(*p) & kHeaderList) != 0) ++p;  // in the list
    const char* end = p;
    if (*p == ')') {
        end = ++p;
        for (;; ++p) {  // after the list: white space, or the start of a comment
            const char c = *p;
            if (c == '\0') break;
            if (is_line_space(c)) continue;
            if (c == '/' && (p[1] == '*' || p[1] == '\0')) break;
            return 0;
        }
    } else if (*p != '\0') {
        return 0;
    }
    const size_t length = static_cast<size_t>(end - start);
    if (length > kLinePieceChars) return 0;  // longer than any line piece
    std::memcpy(captured_header, start, length);
    captured_header[length] = '\0';
    write_header_extras(line);
    return 1;
}

ProcId register_procedure() {
    // The name: from its start up to the "(", without surrounding spaces.
    char* name = captured_header + find_name_start(captured_header);
    char* open = std::strchr(name, '(');
    if (open != nullptr) *open = '\0';
    char* copy = dup_string(trim_spaces(name));
    if (copy == nullptr) fail_out_of_memory();
    if (current_proc_name != nullptr) release_memory(current_proc_name);
    current_proc_name = copy;

    current_proc_id = insert_proc(&proc_tree.root, current_proc_name, file_list.current);
    return current_proc_id;
}

int find_name_start(const char* text) {
    const char* open = text[0] == '\0' ? nullptr : std::strchr(text + 1, '(');
    if (open == nullptr) return static_cast<int>(std::strlen(text));
    // Back over anything between the name and its "(", then to the blank
    // before the name.
    int i = static_cast<int>(open - text) - 1;
    while ((class_of(text[i]) & kHeaderName) == 0 && i > 0) --i;
    int j = i;
    while (j > 0 && text[j] != ' ') --j;
    if (text[j] == ' ') ++j;
    if (text[j] == '*') ++j;  // "char *name(": the name begins after one "*"
    return j;
}

char* trim_spaces(char* text) {
    size_t length = std::strlen(text);
    return trim_spaces_of(text, &length);
}
