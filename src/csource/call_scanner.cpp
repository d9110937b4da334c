// The call-site scanner: a name directly followed by "(" is a call.
//
// It is a character-level heuristic, not a tokenizer.  Letters, digits,
// "_" and blanks gather into the candidate name (so "foo (x)" yields "foo "
// and "return bar(x)" yields "return bar"); tabs, line feeds and operator
// characters empty it; each "(" offers it to record_call.  Comments,
// strings and character constants are passed over; the scanner keeps its
// own comment and string states, apart from the listing printer's.
#include <cstring>

#include "byte_classes.h"
#include "csource.h"
#include "page.h"

bool scan_in_comment;
bool scan_in_string;

// In ascending byte order, for the binary search.
const char* const keyword_table[kKeywordCount] = {
    "auto",     "break",    "case",   "cdecl",    "char",    "const",     "continue", "default",
    "do",       "double",   "else",   "enum",     "extern",  "far",       "float",    "for",
    "fortran",  "goto",     "huge",   "if",       "int",     "interrupt", "long",     "near",
    "pascal",   "register", "return", "short",    "signed",  "sizeof",    "static",   "struct",
    "switch",   "typedef",  "union",  "unsigned", "void",    "volatile",  "while",
};

namespace {

bool only_spaces(const char* text) {
    while (*text == ' ') ++text;
    return *text == '\0';
}

bool is_keyword(const char* name) {
    int low = 0, high = kKeywordCount - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = compare_keyword(name, keyword_table[mid]);
        if (c == 0) return true;
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    return false;
}

}  // namespace

int compare_keyword(const char* candidate, const char* word) {
    // Compares as if both were trimmed: a run of spaces that ends the text
    // counts as its end.
    while (*candidate == ' ') ++candidate;
    while (*word == ' ') ++word;
    while (*candidate == *word && *candidate != '\0') {
        ++candidate;
        ++word;
    }
    bool candidate_ends = only_spaces(candidate);
    bool word_ends = only_spaces(word);
    if (candidate_ends || word_ends) return candidate_ends == word_ends ? 0 : (candidate_ends ? -1 : 1);
    return static_cast<unsigned char>(*candidate) - static_cast<unsigned char>(*word);
}

void scan_calls(const char* line) {
    // Once the call table is full nothing more can be recorded in this run,
    // and the scanner's comment and string states decide nothing else, so
    // the rest of the input needs no scanning.
    if (call_table.count >= run_limits.max_call_records) return;
    // The candidate is kept as text already gathered in a buffer (room for a
    // whole line piece) followed by a span of the line itself; the span is
    // copied only when something that doesn't empty the candidate cuts it,
    // or when a "(" offers it.
    char candidate[kLinePieceChars + 1];
    size_t gathered = 0;
    const char* span = nullptr;
    size_t span_length = 0;
    auto gather_span = [&]() {
        size_t n = span_length < kLinePieceChars - gathered ? span_length : kLinePieceChars - gathered;
        std::memcpy(candidate + gathered, span, n);
        gathered += n;
        span_length = 0;
    };
    bool in_comment = scan_in_comment;
    bool in_string = scan_in_string;
    const char* p = line;
    while (*p != '\0') {
        if (in_comment) {
            p = comment_end(p);
            if (p == nullptr) break;
            in_comment = false;
            gathered = 0;
            span_length = 0;
            continue;
        }
        if (in_string) {
            p = string_end(p);
            if (p == nullptr) break;
            in_string = false;
            continue;
        }
        const unsigned char k = class_of(*p);
        if ((k & kCallName) != 0) {
            // A whole run of name characters joins the candidate at once.
            const char* run = p;
            do ++p;
            while ((class_of(*p) & kCallName) != 0);
            if (span_length != 0) gather_span();
            span = run;
            span_length = static_cast<size_t>(p - run);
            continue;
        }
        if ((k & kCallBreak) != 0) {
            do ++p;
            while ((class_of(*p) & kCallBreak) != 0);
            gathered = 0;
            span_length = 0;
            continue;
        }
        switch (*p) {
            case '\'':
                p = char_constant_end(p);
                if (p == nullptr) break;  // unterminated: the line is done
                continue;
            case '(':
                if (span_length != 0) gather_span();
                candidate[gathered] = '\0';
                record_call(candidate);
                gathered = 0;
                break;
            case '/':
                if (p[1] == '*') {
                    in_comment = true;
                    ++p;
                }
                break;
            case '"':
                in_string = true;
                break;
            default:  // anything else neither extends nor empties the candidate
                break;
        }
        if (p == nullptr) break;
        ++p;
    }
    scan_in_comment = in_comment;
    scan_in_string = in_string;
}

void record_call(char* candidate) {
    // A full table drops the call whatever it is, so it is tested first.
    if (current_proc_name == nullptr || call_table.count >= run_limits.max_call_records) return;
    char* name = trim_spaces(candidate);
    if (*name == '\0') return;
    if (is_keyword(name)) return;
    if (call_table.count == call_table.capacity) make_call_room();
    char* copy = dup_string(name);
    if (copy == nullptr) fail_out_of_memory();
    CallRecord& record = call_table.records[call_table.count];
    record.file_index = file_list.current;
    record.caller_id = current_proc_id;
    record.callee_name = copy;
    call_table.count = static_cast<CallIndex>(call_table.count + 1);
}
