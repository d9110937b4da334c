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
#include "byte_search.h"
#include "csource.h"
#include "page.h"

bool scan_in_comment;
bool scan_in_string;

// In ascending byte order.  Defined constexpr (the declaration in
// csource.h keeps it visible to the rest of the program) so that the index
// below is built from it as the program is compiled.
constexpr const char* const keyword_table[kKeywordCount] = {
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

// Where the keywords of each first byte begin in keyword_table (sorted, so
// those of one byte stand together), and their lengths: a name is matched
// only against the few words of its first byte and its length, instead of
// by a binary search over all of them (which cost 3% of a run's
// instructions on the kernel sources of the benchmark).
struct KeywordIndex {
    unsigned char first[257];  // words of first byte c: [first[c], first[c + 1])
    unsigned char length[kKeywordCount];
    constexpr explicit KeywordIndex(const char* const (&words)[kKeywordCount]) : first(), length() {
        int w = 0;
        for (int c = 0; c < 256; ++c) {
            first[c] = static_cast<unsigned char>(w);
            while (w < kKeywordCount && static_cast<unsigned char>(words[w][0]) == c) ++w;
        }
        first[256] = static_cast<unsigned char>(w);
        for (int i = 0; i < kKeywordCount; ++i) {
            int n = 0;
            while (words[i][n] != '\0') ++n;
            length[i] = static_cast<unsigned char>(n);
        }
    }
};

constexpr KeywordIndex keyword_index(keyword_table);

// name, of n characters, is one of the keywords; name has no blank at
// either end, so that the comparison of compare_keyword comes down to
// equal bytes.
bool is_keyword(const char* name, size_t n) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    const int from = keyword_index.first[c];
    const int to = keyword_index.first[c + 1];
    if (from == to) return false;
    for (int i = from; i < to; ++i) {
        if (keyword_index.length[i] == n && std::memcmp(name, keyword_table[i], n) == 0) return true;
    }
    return false;
}

// Adds to the candidate, which holds `kept` characters, what a stretch of
// text without stops, [from, to) of the line, does to it: a tab, line feed
// or operator character empties it, the letters, digits, "_" and blanks
// after the last of those join it, and any other byte does neither.
// Returns the characters it holds then.
size_t gather(char* candidate, size_t kept, const char* line, size_t from, size_t to) {
    size_t start = to;
    unsigned char seen = kCallName;  // stays so while every byte passed joins the candidate
    for (; start > from; --start) {
        const unsigned char c = class_of(line[start - 1]);
        if ((c & kCallBreak) != 0) break;
        seen &= c;
    }
    if (start > from) kept = 0;
    // The usual stretch, a name and blanks, joins the candidate whole.
    if (seen != 0 && to - start <= static_cast<size_t>(kLinePieceChars) - kept) {
        std::memcpy(candidate + kept, line + start, to - start);
        return kept + (to - start);
    }
    for (size_t i = start; i < to; ++i) {
        if ((class_of(line[i]) & kCallName) != 0 && kept < kLinePieceChars) candidate[kept++] = line[i];
    }
    return kept;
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

void scan_calls(const char* line, size_t length) {
    // Once the call table is full nothing more can be recorded in this run,
    // and the scanner's comment and string states decide nothing else, so
    // the rest of the input needs no scanning.
    if (call_table.count >= run_limits.max_call_records) return;
    ByteMarks stops;
    if (!find_bytes(line, length, CallScanStops{}, &stops)) return;  // a line without stops changes nothing
    // The scan goes from stop to stop.  What lies between two stops is
    // plain text, which only the candidate depends on, and only at a "(" or
    // where a literal or a lone "/" (which neither extend nor empty it) cuts
    // it: the candidate is gathered there, from the stretch of text since
    // the last stop.  Text after the last stop changes nothing.
    char candidate[kLinePieceChars + 1];
    size_t kept = 0;  // characters of the candidate gathered before `from`
    size_t from = 0;  // where the stretch of text since the last stop begins
    bool in_comment = scan_in_comment;
    bool in_string = scan_in_string;
    size_t p = 0;
    while (p < length) {
        if (in_comment) {
            p = skip_comment(line, stops, p);
            if (p == kNoMark) break;
            in_comment = false;
            kept = 0;
            from = p;
            continue;
        }
        if (in_string) {
            p = skip_string(line, stops, p);
            if (p == kNoMark) break;
            in_string = false;
            from = p;
            continue;
        }
        const size_t stop = next_mark(stops, p);
        if (stop == kNoMark) break;
        if (line[stop] == '/' && line[stop + 1] == '*') {
            // The comment's end empties the candidate, whatever it holds.
            in_comment = true;
            p = stop + 2;
            continue;
        }
        kept = gather(candidate, kept, line, from, stop);
        p = stop + 1;
        switch (line[stop]) {
            case '(':
                candidate[kept] = '\0';
                record_call(candidate, kept);
                kept = 0;
                break;
            case '"':
                in_string = true;
                break;
            case '\'':
                p = char_constant_end(line, stops, stop);  // unterminated: the line is done
                break;
            default:  // a "/" that opens no comment
                break;
        }
        from = p;
    }
    scan_in_comment = in_comment;
    scan_in_string = in_string;
}

void record_call(char* candidate, size_t length) {
    // A full table drops the call whatever it is, so it is tested first.
    if (current_proc_name == nullptr || call_table.count >= run_limits.max_call_records) return;
    size_t n = length;
    char* name = trim_spaces_of(candidate, &n);
    if (n == 0) return;
    if (is_keyword(name, n)) return;
    if (call_table.count == call_table.capacity) make_call_room();
    char* copy = keep_text(name, n);
    if (copy == nullptr) fail_out_of_memory();
    CallRecord& record = call_table.records[call_table.count];
    record.file_index = file_list.current;
    record.caller_id = current_proc_id;
    record.callee_name = copy;
    call_table.count = static_cast<CallIndex>(call_table.count + 1);
}
