// The listing line printer: one source line into the listing.
//
// First the line is tracked: open comments, open strings and the brace
// depth carry from line to line, and a closing brace that brings the depth
// back to 0 (not followed by ";", which ends a declaration) marks the end
// of a procedure body.  Then tabs are expanded to stops every 3 columns and
// the line is written, after its line number when numbering.
//
// A line wider than the page is broken at the last blank that fits (the
// blank itself is dropped), or cut hard when there is none; the rest goes
// on continuation lines that begin with "C" and seven blanks.  The source
// pass counts the first output line of each source line; the continuation
// lines are counted here, each followed by its own page check, so that a
// long run of them can cross a page boundary.
#include <cstring>

#include "byte_classes.h"
#include "page.h"
#include "run.h"

ListingState listing_state;

namespace {

constexpr char kNumberedLine[] = "[%4d]  %s\n";
constexpr char kContinuationLine[] = "C       %s\n";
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

// Work buffers of expand_tabs and substring: no memory is taken per line.
char expanded_line[kExpandedLineMax + 1];
int expanded_length;
char piece_buffer[kExpandedLineMax + 1];

// Past the open comment or string, the state cleared when it closes; or
// nullptr when it doesn't close on this line.
const char* skip_comment(const char* p) {
    p = comment_end(p);
    if (p != nullptr) listing_state.in_comment = false;
    return p;
}

const char* skip_string(const char* p) {
    p = string_end(p);
    if (p != nullptr) listing_state.in_string = false;
    return p;
}

// The characters that tracking stops at.  The C library's strcspn takes
// less work over a set that begins on a 16-byte boundary: a run takes 0.4%
// to 1.5% fewer instructions on the benchmark sets than with the set
// wherever the compiler happens to put it.
alignas(16) constexpr char kTrackedChars[] = "\"/'{}";

// Follows comments, strings, character constants and braces over the line;
// returns the end-of-procedure flag.
int track_line(const char* p) {
    ListingState& st = listing_state;
    int end_of_procedure = 0;
    while (p != nullptr && *p != '\0') {
        if (st.in_comment) {
            p = skip_comment(p);
            continue;
        }
        if (st.in_string) {
            p = skip_string(p);
            continue;
        }
        p += std::strcspn(p, kTrackedChars);
        switch (*p) {
            case '\0':
                return end_of_procedure;
            case '"':
                st.in_string = true;
                ++p;
                break;
            case '/':
                if (p[1] == '*') {
                    st.in_comment = true;
                    p += 2;
                } else {
                    ++p;
                }
                break;
            case '\'':
                p = char_constant_end(p);
                if (p == nullptr) return end_of_procedure;
                break;
            case '{':
                st.brace_depth = static_cast<int16_t>(st.brace_depth + 1);
                ++p;
                break;
            default:  // "}", the last of kTrackedChars
                st.brace_depth = static_cast<int16_t>(st.brace_depth - 1);
                if (st.brace_depth == 0) {
                    if (p[1] == ';') {
                        p += 2;
                        break;
                    }
                    if (run_settings.extra_lines) end_of_procedure = 1;
                }
                ++p;
                break;
        }
    }
    return end_of_procedure;
}

// Length of the "[%4d]  " prefix for a line number.
int number_prefix_length(int number) {
    unsigned magnitude = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
    int digits = number < 0 ? 2 : 1;
    for (; magnitude >= 10; magnitude /= 10) ++digits;
    return (digits > 4 ? digits : 4) + 4;
}

// Where a piece breaks: its last blank, else its whole length.
int find_break(const char* piece, int length, bool* at_blank) {
    const void* blank = memrchr(piece, ' ', static_cast<size_t>(length));
    *at_blank = blank != nullptr;
    return blank != nullptr ? static_cast<int>(static_cast<const char*>(blank) - piece) : length;
}

void write_first_line(const char* text, size_t length) {
    if (run_settings.number_lines) {
        out_format(current_output, kNumberedLine, run_settings.line_number, text);
        run_settings.line_number = next_number(run_settings.line_number);
    } else {
        out_line(current_output, text, length);  // the text and its line end
    }
}

}  // namespace

const char* comment_end(const char* p) {
    const char* end = std::strstr(p, "*/");
    return end != nullptr ? end + 2 : nullptr;
}

const char* string_end(const char* p) {
    while (*p != '\0' && *p != '"') {
        if (*p == '\\' && p[1] != '\0') ++p;
        ++p;
    }
    return *p == '"' ? p + 1 : nullptr;
}

const char* char_constant_end(const char* p) {
    const char* close = std::strchr(p + 1, '\'');
    if (close == nullptr) return nullptr;
    if (close[1] == '\'') ++close;
    return close + 1;
}

size_t strip_trailing_space(char* line, size_t length) {
    while (length > 0 && (class_of(line[length - 1]) & kTrailingSpace) != 0) --length;
    line[length] = '\0';
    return length;
}

namespace {

// Expands the first length characters of line into dest, a run of plain
// characters at a time, and terminates it; returns the expanded length.  A
// line piece has at most 255 characters, so 765 columns (and dest's room of
// kExpandedLineMax + 1) are enough; a longer text is cut at that room.
int expand_into(char* dest, const char* line, size_t length) {
    int column = 0;
    const char* p = line;
    const char* end = line + length;
    // Leading tabs, the common indentation, are expanded without a search
    // for the next one: 2.5% to 23% of a run's instructions on the
    // benchmark sets, the most on the big file.
    for (; p < end && *p == '\t' && column + 3 <= kExpandedLineMax; ++p) {
        std::memcpy(dest + column, "   ", 3);  // the most a tab can fill
        column += blanks_to_stop.count[column];
    }
    while (p < end) {
        const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
        size_t run = static_cast<size_t>((tab != nullptr ? tab : end) - p);
        size_t room = static_cast<size_t>(kExpandedLineMax - column);
        if (run > room) {
            run = room;
            tab = nullptr;
        }
        std::memcpy(dest + column, p, run);
        column += static_cast<int>(run);
        p += run;
        if (tab == nullptr || column + 3 > kExpandedLineMax) break;
        std::memcpy(dest + column, "   ", 3);
        column += blanks_to_stop.count[column];
        ++p;
    }
    dest[column] = '\0';
    return column;
}

void expand_into_buffer(const char* line, size_t length) {
    expanded_length = expand_into(expanded_line, line, length);
}

}  // namespace

const char* expand_tabs(const char* line) {
    expand_into_buffer(line, std::strlen(line));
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

int print_listing_line(const char* line, size_t length) {
    int end_of_procedure = track_line(line);
    const int width = run_settings.page_width;
    // A line without tabs is printed as it stands.  Most lines with tabs
    // begin with one, and the test of the first character spares them the
    // search: 0.6% to 4.3% of a run's instructions on the benchmark sets.
    const char* text = line;
    int n = static_cast<int>(length);
    if ((length > 0 && line[0] == '\t') || std::memchr(line, '\t', length) != nullptr) {
        // Unnumbered, the expansion can go straight to the output; it is
        // taken back for the work buffer when it needs wrapping.
        char* direct = run_settings.number_lines ? nullptr : out_begin_line(current_output, kExpandedLineMax + 1);
        if (direct != nullptr) {
            n = expand_into(direct, line, length);
            if (n <= width) {
                out_end_line(current_output, static_cast<size_t>(n));
                return end_of_procedure;
            }
            std::memcpy(expanded_line, direct, static_cast<size_t>(n) + 1);
            expanded_length = n;
        } else {
            expand_into_buffer(line, length);
        }
        text = expanded_line;
        n = expanded_length;
    }
    const int prefix = run_settings.number_lines ? number_prefix_length(run_settings.line_number) : 0;

    if (n + prefix <= width) {
        write_first_line(text, static_cast<size_t>(n));
        return end_of_procedure;
    }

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
        out_format(current_output, kContinuationLine, piece_buffer);
        page_state.lines_used = static_cast<PageLines>(page_state.lines_used + 1);
        if (page_state.lines_used > page_state.body_lines) start_new_page();
        s += at_blank ? b + 1 : b;
    }
    return end_of_procedure;
}
