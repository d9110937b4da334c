// Page layout and printing: the printer profiles, the page manager and the
// listing line printer, with their program-wide records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_classes.h"
#include "byte_search.h"
#include "counts.h"

// ---------------------------------------------------------------- limits

constexpr int kHeaderTextMax = 500;  // bytes of header-file text
constexpr int kProfileCount = 3;     // rows of the profile table
constexpr int kDateTextMax = 63;     // room for the run's date text
// Room for one tab-expanded line: 255 tabs become 765 blanks.
constexpr int kExpandedLineMax = 3 * 255;

// ------------------------------------------------------ printer profiles

// A printer control code: a byte string with its own length.  It may hold
// a 0x00 byte, so it is never treated as text.
struct CodeBytes {
    const char* bytes;
    int16_t length;
};

struct PrinterProfile {
    const char* name;          // names the printer; never printed
    CodeBytes init;            // initialises the printer
    CodeBytes condensed;       // condensed print (never written)
    CodeBytes body_print;      // back to body print after a title
    CodeBytes wide_print;      // large print for a title
    CodeBytes wide_end;        // ends large print (never written)
    CodeBytes bold_start;      // bold on (never written)
    CodeBytes bold_end;        // bold off (never written)
    CodeBytes form_feed;       // ejects the page: only through emit_form_feed
    CodeBytes underline_start; // underline on
    CodeBytes underline_end;   // underline off
};

extern const PrinterProfile profile_table[kProfileCount];
extern const PrinterProfile* active_profile;

void select_printer_profile();
// Writes all bytes of one code of the active profile to current_output,
// whatever codes_enabled says.  Call as emit_code(&PrinterProfile::init).
void emit_code(CodeBytes PrinterProfile::*code);
// Writes the form_feed code when codes_enabled is set.
void emit_form_feed();

// ---------------------------------------------------------- page manager

// The numbers that pagination counts with, for the page manager and every
// other writer of pages.
//
// Lines a page header counts besides those of the header text.  A page
// that holds no more lines than that (without a header file, one that
// holds only its header) is neither ended nor headed again by
// start_new_page.
constexpr int kHeaderLines = 3;
// Columns of one tab stop, and the tabs of a page header before the date
// when there is no title (the date at column 48).
constexpr int kTabColumns = 8;
constexpr int kDateTabs = 6;
// Body columns that one character of a title takes in large print.
constexpr int kTitleCharColumns = 3;
// A module row of the table of contents counts its title as this many
// columns more than the title's own, and its filler tabs fill up to this
// column.
constexpr int kModuleRowLead = 6;
constexpr int kModuleRowFill = 64;
// The lines that the table of contents and the maps want left on a page
// for the next row: a module row's 2 and 3 more.  With fewer, a new page.
constexpr int kModuleRowRoom = 5;

// The most lines a page may count: its length less one line in 20, and
// one more (56 of 60).
constexpr int body_lines_for(int page_length) {
    return page_length - page_length / 20 - 1;
}
// After a procedure: past this many counted lines (three quarters of the
// page length) the page is ended; below it, this many blank lines (a
// seventh of the page length) follow the procedure.
constexpr int procedure_page_full(int page_length) {
    return 3 * page_length / 4;
}
constexpr int procedure_spacing(int page_length) {
    return page_length / 7;
}

struct PageState {
    PageNumber page_number;       // current page; 0 or less: header shows no number
    PageNumber section_number;    // current section (-q)
    PageLines lines_used;         // lines counted on the current page, header included
    PageLines body_lines;         // the most lines a page may count
    const char* title;            // printed at the head of every page
    char date_text[kDateTextMax + 1];      // time of the run, ctime form without its line feed
    char header_text[kHeaderTextMax + 1];  // header-file text (-h)
    PageLines header_lines;       // line feeds in header_text
};

extern PageState page_state;

void start_new_page();
void print_page_header();
void space_after_procedure();
void load_header_file(const char* switch_text);

// ------------------------------------------------------ listing printer

struct ListingState {
    bool in_comment;      // a /* comment is open after the last printed line
    bool in_string;       // a string literal is open after the last printed line
    BraceDepth brace_depth;  // braces opened minus closed in this file; may go below 0
};

extern ListingState listing_state;

// The bytes that the printer stops at: tabs, which expand, and those that
// open or close comments, strings, character constants and braces, which
// tracking follows.
using ListingStops = ByteKind<'\t', '"', '/', '\'', '{', '}'>;

// Tracks, expands, numbers, wraps and prints one source line: length
// characters, terminated, at most a line piece.  Returns the
// end-of-procedure flag (1 when -x is on and the line closed a body).
int print_listing_line(const char* line, size_t length);
// The double strike of a procedure header (-d), written just before
// print_listing_line prints the line: what the line's first output line
// shows before the line's first "(", at the same columns (the line
// number's room as blanks, the tabs expanded, no further than that output
// line reaches), then a carriage return, so that the line overprints it.
void print_overstrike(const char* line);
// Removes trailing tab, line feed, vertical tab, form feed, carriage return
// and space from the first length characters of line, in place, and
// terminates it; returns the new length.  Inline: every line goes through.
inline size_t strip_trailing_space(char* line, size_t length) {
    while (length > 0 && (class_of(line[length - 1]) & kTrailingSpace) != 0) --length;
    line[length] = '\0';
    return length;
}
// Where a comment, a string or a character constant open at position p of
// a line ends: just past the comment's "*/"; just past the string's closing
// double quote (a backslash makes the character after it part of the
// string); for a constant whose opening quote is at p, just past the next
// quote, or past the quote right after that one when there is one (so '\''
// is whole).  kNoMark when it doesn't end on the line.  marks must mark at
// least the line's "/", double quotes and single quotes (byte_search.h).
// The listing printer and the call scanner, which keep states of their
// own, each clear theirs where one of these ends.
inline size_t skip_comment(const char* line, const ByteMarks& marks, size_t p) {
    // The "*/" begins at p or later, so its "/" is at p + 1 or later.
    for (size_t q = next_mark(marks, p + 1); q != kNoMark; q = next_mark(marks, q + 1)) {
        if (line[q] == '/' && line[q - 1] == '*') return q + 1;
    }
    return kNoMark;
}

inline size_t skip_string(const char* line, const ByteMarks& marks, size_t p) {
    // A double quote ends the string unless a backslash makes it part of
    // it: when an odd number of backslashes, counted from p, stand before it.
    for (size_t q = next_mark(marks, p); q != kNoMark; q = next_mark(marks, q + 1)) {
        if (line[q] != '"') continue;
        size_t backslashes = 0;
        while (q - backslashes > p && line[q - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return q + 1;
    }
    return kNoMark;
}

inline size_t char_constant_end(const char* line, const ByteMarks& marks, size_t p) {
    for (size_t q = next_mark(marks, p + 1); q != kNoMark; q = next_mark(marks, q + 1)) {
        if (line[q] != '\'') continue;
        return line[q + 1] == '\'' ? q + 2 : q + 1;
    }
    return kNoMark;
}

// The line with its tabs expanded, in a buffer that lasts until the next
// call.  The printer expands into its output or its work buffer itself;
// this is kept for the unit tests, which check the expansion alone.
const char* expand_tabs(const char* line);
// Characters [start, end) of text, fewer when text ends first, in a buffer
// that lasts until the next call.  end < start ends the run with status -1.
const char* substring(const char* text, int start, int end);

void reset_page_state();
void reset_listing_printer();
