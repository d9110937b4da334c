// The listing line printer: one source line into the listing.
//
// The line is tracked: open comments, open strings and the brace depth
// carry from line to line, and a closing brace that brings the depth back
// to 0 (not followed by ";", which ends a declaration) marks the end of a
// procedure body.  Its tabs are expanded to stops every 3 columns and it
// is written, after its line number when numbering.  Both go from one stop
// to the next: one look at the line, 16 bytes at a time (byte_search.h),
// finds its tabs and the bytes that tracking follows and copies it into
// the output on the way, so that most lines need nothing more.
//
// A line wider than the page is broken at the last blank that fits (the
// blank itself is dropped), or cut hard when there is none; the rest goes
// on continuation lines that begin with "C" and seven blanks.  The source
// pass counts the first output line of each source line; the continuation
// lines are counted here, each followed by its own page check, so that a
// long run of them can cross a page boundary.
#include <cstring>

#include "byte_classes.h"
#include "byte_search.h"
#include "page.h"
#include "run.h"

ListingState listing_state;

namespace {

constexpr OutFormat kContinuationLine = format_pieces("C       %s\n");
constexpr int kContinuationPrefix = 8;  // "C" and seven blanks

// "--T" over every column an expanded line can reach: a T marks the last
// column a tab fills, so tabs stop on columns 3, 6, 9, ...
struct TabRuler {
    char marks[kExpandedLineMax + 3];
    constexpr TabRuler() : marks() {
        for (int i = 0; i < kExpandedLineMax + 3; ++i) marks[i] = i % 3 == 2 ? 'T' : '-';
    }
};
constexpr TabRuler tab_ruler;

// For each column, the blanks a tab met there writes: up to and including
// the next T of the ruler.
struct BlanksToStop {
    unsigned char count[kExpandedLineMax + 3];
    constexpr BlanksToStop() : count() {
        for (int c = 0; c < kExpandedLineMax + 3; ++c) {
            int t = c;
            while (t < kExpandedLineMax + 2 && tab_ruler.marks[t] != 'T') ++t;
            count[c] = static_cast<unsigned char>(t - c + 1);
        }
    }
};
constexpr BlanksToStop blanks_to_stop;

constexpr char kSixteenBlanks[] = "                ";

// Work buffers of expand_tabs and substring: no memory is taken per line.
char expanded_line[kExpandedLineMax + 1];
char piece_buffer[kExpandedLineMax + 1];

using TabBytes = ByteKind<'\t'>;

// The depth after a brace opened (step 1) or closed (-1).
BraceDepth count_brace(BraceDepth depth, int step) {
    const auto next = static_cast<BraceDepth>(static_cast<uint64_t>(depth) + static_cast<uint64_t>(step));
    return run_limits.brace_depth_16_bits ? static_cast<int16_t>(next) : next;
}

// Follows comments, strings, character constants and braces over the line,
// from one stop to the next; returns the end-of-procedure flag.
int track_line(const char* line, size_t length, const ByteMarks& stops) {
    ListingState& st = listing_state;
    int end_of_procedure = 0;
    size_t p = 0;
    while (p < length) {
        if (st.in_comment) {
            p = skip_comment(line, stops, p);
            if (p == kNoMark) break;
            st.in_comment = false;
            continue;
        }
        if (st.in_string) {
            p = skip_string(line, stops, p);
            if (p == kNoMark) break;
            st.in_string = false;
            continue;
        }
        p = next_mark(stops, p);
        if (p == kNoMark) break;
        switch (line[p]) {
            case '"':
                st.in_string = true;
                ++p;
                break;
            case '/':
                if (line[p + 1] == '*') {
                    st.in_comment = true;
                    p += 2;
                } else {
                    ++p;
                }
                break;
            case '\'':
                p = char_constant_end(line, stops, p);
                break;
            case '{':
                st.brace_depth = count_brace(st.brace_depth, 1);
                ++p;
                break;
            case '}':
                st.brace_depth = count_brace(st.brace_depth, -1);
                if (st.brace_depth == 0) {
                    if (line[p + 1] == ';') {
                        p += 2;
                        break;
                    }
                    if (run_settings.extra_lines) end_of_procedure = 1;
                }
                ++p;
                break;
            default:  // a tab
                ++p;
                break;
        }
    }
    return end_of_procedure;
}

// The most that put_number_prefix writes: "[", a sign and 19 digits, "]  ".
constexpr int kNumberPrefixMax = 24;

// The prefix of the line number printed last, and that number.  Numbered
// lines go up by one, so the next prefix is mostly this one counted on in
// its digits; only a number that gains a digit, or comes out of turn, is
// written anew.  With -n that takes a run 14% fewer instructions than
// writing every number's digits on the big file of the benchmark.
struct LastPrefix {
    LineNumber number;
    int length;  // 0: none yet
    char text[kNumberPrefixMax];
};
LastPrefix last_prefix;

// The number's prefix as "[%4d]  " formats it, in text; returns its length.
int format_number_prefix(char* text, LineNumber number) {
    const bool negative = number < 0;
    const uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    int digits = 1;
    for (uint64_t power = 10; power <= magnitude; power *= 10) ++digits;
    const int field = digits + (negative ? 1 : 0) > 4 ? digits + (negative ? 1 : 0) : 4;
    std::memcpy(text, "[    ", 5);  // the blanks that pad a number of fewer than 4 characters
    char* end = text + 1 + field;
    char* first = put_digits_before(end, magnitude);
    if (negative) first[-1] = '-';
    std::memcpy(end, "]  ", 3);
    return field + 4;
}

// Adds one to the positive number shown in a prefix of that length; false
// when it needs a digit more than the prefix has room for.
bool count_on(char* text, int length) {
    char* p = text + length - 4;  // its last digit, before "]  "
    while (*p == '9') *p-- = '0';
    if (*p == ' ') *p = '0';
    if (*p < '0' || *p > '8') return false;
    ++*p;
    return true;
}

// Writes the prefix of a numbered line at `at` (which has room for
// kNumberPrefixMax bytes); returns its length.
int put_number_prefix(char* at, LineNumber number) {
    LastPrefix& last = last_prefix;
    const bool same = last.length != 0 && last.number == number;
    const bool next = last.length != 0 && number > 0 && last.number == number - 1;
    if (!same && !(next && count_on(last.text, last.length))) last.length = format_number_prefix(last.text, number);
    last.number = number;
    std::memcpy(at, last.text, kNumberPrefixMax);
    return last.length;
}

// Where a piece breaks: its last blank, else its whole length.
int find_break(const char* piece, int length, bool* at_blank) {
    const void* blank = memrchr(piece, ' ', static_cast<size_t>(length));
    *at_blank = blank != nullptr;
    return blank != nullptr ? static_cast<int>(static_cast<const char*>(blank) - piece) : length;
}

// The first output line of a source line: its number when numbering, the
// text and a line end.
void write_first_line(const char* text, size_t length) {
    char* w = out_begin_line(current_output, kNumberPrefixMax + length);
    int prefix = 0;
    if (run_settings.number_lines) {
        prefix = put_number_prefix(w, run_settings.line_number);
        run_settings.line_number = next_number(run_settings.line_number);
    }
    std::memcpy(w + prefix, text, length);
    out_end_line(current_output, static_cast<size_t>(prefix) + length);
}

// true when one of the marked bytes is a tab.
bool holds_tab(const char* line, const ByteMarks& stops) {
    for (size_t p = next_mark(stops, 0); p != kNoMark; p = next_mark(stops, p + 1)) {
        if (line[p] == '\t') return true;
    }
    return false;
}

// Expands the first length characters of text into dest from column
// `column` on (what dest holds before it stays), going from one tab to the
// next through marks, which mark at least every tab of the text (the other
// marked bytes are passed over), and terminates it; returns the expanded
// length.  A line piece has at most 255 characters, so 765 columns (and
// dest's room of kExpandedLineMax + 1) are enough; a longer text is cut at
// that room.
int expand_marked(char* dest, int column, const char* text, size_t length, const ByteMarks& marks) {
    size_t from = 0;  // the first character not yet expanded
    for (size_t tab = next_mark(marks, 0); tab != kNoMark; tab = next_mark(marks, tab + 1)) {
        if (text[tab] != '\t') continue;
        const size_t run = tab - from;
        const size_t room = static_cast<size_t>(kExpandedLineMax - column);
        std::memcpy(dest + column, text + from, run < room ? run : room);
        if (run >= room || column + static_cast<int>(run) + 3 > kExpandedLineMax) {
            column += static_cast<int>(run < room ? run : room);
            dest[column] = '\0';
            return column;
        }
        column += static_cast<int>(run);
        std::memcpy(dest + column, "   ", 3);  // the most a tab can fill
        column += blanks_to_stop.count[column];
        from = tab + 1;
    }
    const size_t rest = length - from;
    const size_t room = static_cast<size_t>(kExpandedLineMax - column);
    std::memcpy(dest + column, text + from, rest < room ? rest : room);
    column += static_cast<int>(rest < room ? rest : room);
    dest[column] = '\0';
    return column;
}

// expand_marked of a whole line, from column 0, with its tabs found first.
int expand_into(char* dest, const char* line, size_t length) {
    ByteMarks tabs;
    find_bytes(line, length, TabBytes{}, &tabs);
    return expand_marked(dest, 0, line, length, tabs);
}

}  // namespace

void reset_listing_printer() {
    last_prefix = LastPrefix{};
}

const char* expand_tabs(const char* line) {
    expand_into(expanded_line, line, std::strlen(line));
    return expanded_line;
}

const char* substring(const char* text, int start, int end) {
    if (end < start) end_process(-1);
    size_t room = static_cast<size_t>(end - start < kExpandedLineMax ? end - start : kExpandedLineMax);
    size_t n = strnlen(text + start, room);
    std::memcpy(piece_buffer, text + start, n);
    piece_buffer[n] = '\0';
    return piece_buffer;
}

void print_overstrike(const char* line) {
    size_t length = std::strlen(line);
    if (length > kLinePieceChars) length = kLinePieceChars;  // as print_listing_line takes it
    const int width = run_settings.page_width;
    // The prefix is made here for the line's number, and taken as it is
    // when the line is printed.
    char number[kNumberPrefixMax];
    const int prefix = run_settings.number_lines ? put_number_prefix(number, run_settings.line_number) : 0;
    const int n = expand_into(expanded_line, line, length);
    const char* paren = static_cast<const char*>(std::memchr(expanded_line, '(', static_cast<size_t>(n)));
    int struck = paren != nullptr ? static_cast<int>(paren - expanded_line) : n;
    if (prefix + n > width) {
        // The line wraps: its first output line ends at the last blank
        // that fits, or where the room ends.
        const int room = width - prefix > 0 ? width - prefix : 0;
        bool at_blank;
        const int first = find_break(expanded_line, room < n ? room : n, &at_blank);
        if (first < struck) struck = first;
    }
    out_repeat(current_output, ' ', prefix);
    out_text(current_output, expanded_line, static_cast<size_t>(struck));
    out_text(current_output, "\r", 1);
}

int print_listing_line(const char* line, size_t length) {
    if (length > kLinePieceChars) length = kLinePieceChars;  // more is never handed in
    const int width = run_settings.page_width;
    // The line is built where it is written, its number and its expansion;
    // it is taken back for the work buffer when it needs wrapping.
    char* direct = out_begin_line(current_output, kNumberPrefixMax + kExpandedLineMax + 16);
    const int prefix = run_settings.number_lines ? put_number_prefix(direct, run_settings.line_number) : 0;
    char* dest = direct + prefix;

    // Leading tabs, the usual indentation, fill 3 columns each.  One pass
    // over the rest of the line then finds its stops and copies it after
    // those blanks: a line without stops needs nothing more, and only one
    // that holds a tab is expanded again, whole.
    const size_t lead = count_leading(line, length, '\t');
    const int blanks = static_cast<int>(3 * lead);
    std::memcpy(dest, kSixteenBlanks, 16);  // the blanks of up to 5 tabs, or room the text writes over
    for (int i = 16; i < blanks; i += 16) std::memcpy(dest + i, kSixteenBlanks, 16);
    const char* rest = line + lead;
    const size_t rest_length = length - lead;
    ByteMarks stops;
    const bool stopped = find_and_copy_bytes(rest, rest_length, dest + blanks, ListingStops{}, &stops);
    int n = blanks + static_cast<int>(rest_length);
    int end_of_procedure = 0;
    if (stopped || listing_state.in_comment || listing_state.in_string) {
        end_of_procedure = track_line(rest, rest_length, stops);
        // The leading tabs are already blanks; the rest is expanded after them.
        if (holds_tab(rest, stops)) n = expand_marked(dest, blanks, rest, rest_length, stops);
    }

    if (prefix + n <= width) {
        out_end_line(current_output, static_cast<size_t>(prefix + n));
        if (run_settings.number_lines) run_settings.line_number = next_number(run_settings.line_number);
        return end_of_procedure;
    }
    std::memcpy(expanded_line, dest, static_cast<size_t>(n));
    expanded_line[n] = '\0';
    const char* text = expanded_line;

    // The first output line: as much as fits after the prefix.
    substring(text, 0, width - prefix);
    bool at_blank;
    int b = find_break(piece_buffer, static_cast<int>(std::strlen(piece_buffer)), &at_blank);
    piece_buffer[b] = '\0';
    write_first_line(piece_buffer, static_cast<size_t>(b));
    int s = at_blank ? b + 1 : b;

    // Continuation lines.  At a width of exactly 8 they have no room at
    // all; each then carries one character, so that the loop ends.
    const bool no_room = width == kContinuationPrefix;
    const int room = no_room ? 1 : width - kContinuationPrefix;
    while (s < n) {
        substring(text, s, s + room);
        int length = static_cast<int>(std::strlen(piece_buffer));
        if (!no_room && (n - s) + kContinuationPrefix > width) {
            b = find_break(piece_buffer, length, &at_blank);
        } else {
            b = length;
            at_blank = false;
        }
        piece_buffer[b] = '\0';
        out_format(current_output, &kContinuationLine, piece_buffer);
        page_state.lines_used = static_cast<PageLines>(page_state.lines_used + 1);
        if (page_state.lines_used > page_state.body_lines) start_new_page();
        s += at_blank ? b + 1 : b;
    }
    return end_of_procedure;
}
