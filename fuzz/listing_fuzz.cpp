// Fuzz target: the listing line printer over the lines of one buffer.
//
// The input's first four bytes choose the page width and length, -n, -x,
// -o and -c, where line numbering starts, how many lines the header-file
// text has, the first page number, section mode and the read buffer (the
// whole input in memory, or a file read a few bytes at a time); the rest is the text of one file.  It is read through
// read_line_piece and handed line by line to the printer as the source
// pass does (the line up to its NUL with trailing white space stripped,
// the spacing after a procedure, the page check, print_listing_line, the
// line count), without the C analysis.
//
// Each line's tracking is checked against a plain model of its rules
// (reference.h): comment and string states, brace depth and the
// end-of-procedure flag.  Its output is checked against what must hold
// whatever the layout: the page headers that fall inside it are whole,
// the first line carries the line's number, every other line is a
// continuation line, every line fits the page width, the lines put
// together give back the tab-expanded line with at most one blank dropped
// at each break, a page never runs more than one line past its body, what
// a page counts is what it holds, and a page width too narrow for a line
// that must wrap ends the run with status -1 (and nothing else does).  The
// line pieces themselves are checked against the text-mode rules of the
// reader.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "page.h"
#include "reference.h"
#include "run.h"
#include "support.h"

namespace {

// Page headers are told apart by these: no listing line can hold a tab,
// and an input that holds a mark is not checked.
constexpr char kDateMark[] = "\001DATE\001";
constexpr char kHeaderMark[] = "\001HDR\001";
constexpr char kTitle[] = "T";
constexpr char kContinuation[] = "C       ";

struct Layout {
    int width;
    int length;
    bool numbering;
    bool checked;  // the input holds no mark: its output can be read back
};

int input_fd = -1;
unsigned char read_buffer[8192];

// The line with its tabs expanded to the stops every 3 columns.
std::string expand(const char* line) {
    std::string e;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == '\t') {
            do e += ' ';
            while (e.size() % 3 != 0);
        } else {
            e += *p;
        }
    }
    return e;
}

std::string number_prefix(long long number) {
    char text[32];
    std::snprintf(text, sizeof text, "[%4lld]  ", number);
    return text;
}

std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    FUZZ_CHECK(start == bytes.size());  // every output line is whole
    return lines;
}

bool is_lead_line(const std::string& line) {
    return line.empty() || line == "\033&l0H";  // the DeskJet page eject, when one was made
}

// Takes the page headers out of one line's output; what is left is the
// listing lines.
std::vector<std::string> listing_lines(const std::string& output) {
    std::vector<std::string> lines = split_lines(output);
    std::vector<std::string> listing;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == kHeaderMark) continue;
        if (line == kDateMark) {
            // Unnumbered: the leading line feed, the title with its tabs, the date.
            FUZZ_CHECK(listing.size() >= 3);
            FUZZ_CHECK(listing.back().find('\t') != std::string::npos);
            listing.pop_back();
            FUZZ_CHECK(is_lead_line(listing.back()));
            listing.pop_back();
            continue;
        }
        if (line.find(kDateMark) != std::string::npos) {
            // Numbered: the leading line feed, title, date and number, two blank lines.
            FUZZ_CHECK(line.find('\t') != std::string::npos);
            FUZZ_CHECK(listing.size() >= 2);
            FUZZ_CHECK(is_lead_line(listing.back()));
            listing.pop_back();
            FUZZ_CHECK(i + 2 < lines.size() && lines[i + 1].empty() && lines[i + 2].empty());
            i += 2;
            continue;
        }
        listing.push_back(line);
    }
    for (const std::string& line : listing) FUZZ_CHECK(line.find('\t') == std::string::npos);
    return listing;
}

// true when the pieces, in order, make up text with nothing left out but
// at most one blank between two pieces.  reach[i]: the pieces so far can
// end at text position i; only positions from low to high are live.
bool pieces_make_up(const std::vector<std::string>& pieces, const std::string& text) {
    const size_t n = text.size();
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    size_t low = 0, high = 0;
    for (size_t j = 0; j < pieces.size(); ++j) {
        const std::string& piece = pieces[j];
        size_t new_low = n + 1, new_high = 0;
        for (size_t at = low; at <= high; ++at) {
            if (!reach[at]) continue;
            reach[at] = 0;
            for (size_t skip = 0; skip <= (j == 0 ? 0u : 1u); ++skip) {
                if (skip == 1 && (at >= n || text[at] != ' ')) continue;
                size_t from = at + skip;
                if (from + piece.size() > n || text.compare(from, piece.size(), piece) != 0) continue;
                size_t end = from + piece.size();
                next[end] = 1;
                if (end < new_low) new_low = end;
                if (end > new_high) new_high = end;
            }
        }
        if (new_low > new_high) return false;
        reach.swap(next);
        low = new_low;
        high = new_high;
    }
    return reach[n] != 0;
}

// The line feeds written so far, and where the current page began: every
// line feed of the listing is one line that the page counts, the header's
// included, so at the end of each source line the page holds lines_used
// line feeds; one more under a numbered header, whose leading line feed
// its count leaves out, and one less on a page begun among continuation
// lines, where the count runs a line ahead.
struct PageTally {
    size_t seen = 0;          // bytes of the stream buffer looked at
    long line_feeds = 0;      // written so far
    long page_start = 0;      // line feeds written before the page's first
    bool numbered = false;    // the page's header shows a number
    bool ahead = false;       // the page began among continuation lines
    bool known = true;        // nothing was lost from the buffer
};

void tally(PageTally* t, bool after_line = false) {
    const char* b = reinterpret_cast<const char*>(spool_stream.buffer);
    const size_t used = spool_stream.used;
    const size_t mark = sizeof kDateMark - 1;
    for (size_t i = t->seen; i < used; ++i) {
        if (b[i] == '\n') {
            ++t->line_feeds;
        } else if (b[i] == kDateMark[0] && used - i >= mark && std::memcmp(b + i, kDateMark, mark) == 0) {
            // "\n" title "\t...\t" date "\tPage: n" or "\n" title "\t...\n" date
            t->numbered = i + mark < used && b[i + mark] == '\t';
            t->page_start = t->line_feeds - (t->numbered ? 1 : 2);
            t->ahead = after_line;
        }
    }
    t->seen = used;
}

// Looks at what the buffer holds and empties it when it is half full, so
// that what one line writes stays in it.
void make_room(PageTally* t) {
    tally(t);
    if (spool_stream.used > kOutBufferSize / 2) {
        out_flush(&spool_stream);
        t->seen = 0;
    }
    spool_stream.write_failed = false;
}

// Prints one line and checks what it wrote.  Returns the end-of-procedure
// flag, or -1 when the run ended.
int print_and_check(const char* line, size_t length, const Layout& layout) {
    const std::string expanded = expand(line);
    const long long number = run_settings.line_number;
    const int prefix = layout.numbering ? static_cast<int>(number_prefix(number).size()) : 0;
    const bool must_wrap = static_cast<int>(expanded.size()) + prefix > layout.width;
    const bool too_narrow = layout.width < 8 || layout.width < prefix;

    // The stream writes nowhere; what one line adds is read from its
    // buffer, unless the buffer had to be emptied meanwhile.
    const size_t start = spool_stream.used;
    int end_of_procedure = 0;
    bool ended = false;
    try {
        end_of_procedure = print_listing_line(line, length);
    } catch (const ProcessEnded& end) {
        FUZZ_CHECK(end.status == -1);
        ended = true;
    }
    FUZZ_CHECK(ended == (must_wrap && too_narrow));
    if (ended && (!layout.checked || spool_stream.write_failed)) return -1;
    if (!layout.checked || spool_stream.write_failed) return end_of_procedure;

    std::string output(reinterpret_cast<const char*>(spool_stream.buffer) + start, spool_stream.used - start);
    std::vector<std::string> listing = listing_lines(output);
    if (ended && layout.width < prefix) {
        FUZZ_CHECK(listing.empty());  // nothing of the line is written
        return -1;
    }
    FUZZ_CHECK(!listing.empty());
    std::vector<std::string> pieces;
    for (size_t j = 0; j < listing.size(); ++j) {
        const std::string& out = listing[j];
        if (j == 0 && layout.numbering) {
            FUZZ_CHECK(out.compare(0, static_cast<size_t>(prefix), number_prefix(number)) == 0);
            pieces.push_back(out.substr(static_cast<size_t>(prefix)));
        } else if (j == 0) {
            pieces.push_back(out);
        } else {
            FUZZ_CHECK(out.compare(0, 8, kContinuation) == 0);
            pieces.push_back(out.substr(8));
        }
        if (ended) continue;
        if (j == 0 || layout.width > 8) {
            FUZZ_CHECK(out.size() <= static_cast<size_t>(layout.width));
        } else {
            FUZZ_CHECK(pieces.back().size() <= 1);  // width 8: one character a line
        }
    }
    if (layout.numbering) FUZZ_CHECK(run_settings.line_number == static_cast<LineNumber>(number + 1));
    if (ended) return -1;
    if (!must_wrap) FUZZ_CHECK(listing.size() == 1 && pieces[0] == expanded);
    FUZZ_CHECK(pieces_make_up(pieces, expanded));
    return end_of_procedure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const LineNumber first_numbers[4] = {1, 9995, 2147483645, -3};
    static const int header_sizes[4] = {0, 1, 3, 12};
    static const PageNumber first_pages[4] = {1, 0, -1, 32767};
    // 0: the whole input in memory.  A read of a few bytes at a time costs
    // a system call for each; past 1 KB it reads 64.
    static const int capacities[8] = {0, 0, 0, 0, 1, 2, 7, 256};

    fuzz_reset();
    ByteReader bytes{data, size};
    Layout layout;
    layout.width = pick_width(bytes.next());
    layout.length = pick_length(bytes.next());
    uint8_t flags = bytes.next();
    uint8_t more = bytes.next();
    layout.numbering = (flags & 1) != 0;
    layout.checked = bytes.size == 0 || (memmem(bytes.data, bytes.size, "\001DATE", 5) == nullptr &&
                                         memmem(bytes.data, bytes.size, "\001HDR", 4) == nullptr);

    RunSettings& s = run_settings;
    s.page_width = static_cast<int16_t>(layout.width);
    s.page_length = static_cast<int16_t>(layout.length);
    s.number_lines = layout.numbering;
    s.extra_lines = (flags >> 1) & 1;
    s.one_proc_per_page = (flags >> 2) & 1;
    s.codes_enabled = (flags >> 3) & 1 ? 0 : 1;
    s.line_number = first_numbers[(flags >> 4) & 3];
    s.section_mode = (more >> 2) & 1;
    PageState& page = page_state;
    page.body_lines = static_cast<PageLines>(layout.length - layout.length / 20 - 1);
    page.page_number = first_pages[more & 3];
    page.title = kTitle;
    std::strcpy(page.date_text, kDateMark);
    page.header_lines = static_cast<PageLines>(header_sizes[(flags >> 6) & 3]);
    for (int i = 0; i < page.header_lines; ++i) std::strcat(page.header_text, "\001HDR\001\n");
    select_printer_profile();
    current_output = &spool_stream;

    // The text, read through a buffer of the chosen size.
    std::vector<unsigned char> whole(bytes.data, bytes.data + bytes.size);
    InStream in = memory_stream(whole.data(), whole.size());
    int capacity = capacities[(more >> 3) & 7];
    if (capacity != 0 && capacity < 8 && bytes.size > 1024) capacity = 64;
    if (capacity != 0) {
        if (input_fd < 0) input_fd = memfd_create("kep-fuzz-input", MFD_CLOEXEC);
        FUZZ_CHECK(input_fd >= 0 && ftruncate(input_fd, 0) == 0 && lseek(input_fd, 0, SEEK_SET) == 0);
        FUZZ_CHECK(write_whole(input_fd, bytes.data, bytes.size) && lseek(input_fd, 0, SEEK_SET) == 0);
        in = descriptor_stream(input_fd, read_buffer, capacity);
    }
    const std::vector<std::string> expected_pieces = reference_pieces(bytes.data, bytes.size, kLinePieceChars);

    listing_state.brace_depth = 0;
    TrackModel track;
    try {
        start_new_page();
    } catch (const ProcessEnded&) {
        FUZZ_CHECK(false);  // a page header never ends the run
    }
    const int most_lines = page.body_lines > page.header_lines + 3 ? page.body_lines : page.header_lines + 3;
    PageTally pages;
    char piece[kLinePieceChars + 1];
    size_t count = 0;
    int end_of_procedure = 0;
    bool at_end = false;
    for (;;) {
        // As the source pass reads: in place where the stream allows it.
        int got;
        char* line = read_line_in_place(&in, piece, kLinePieceChars, &got);
        if (line == piece && got == 0) {
            at_end = true;
            break;
        }
        std::string text(line, static_cast<size_t>(got));
        if (line != piece) {
            FUZZ_CHECK(text.find('\0') == std::string::npos);
            text += '\n';  // the line feed that the terminator took the place of
        }
        FUZZ_CHECK(count < expected_pieces.size() && text == expected_pieces[count]);
        ++count;
        const size_t length = make_source_line(line, got);
        make_room(&pages);
        if (end_of_procedure == 1) space_after_procedure();
        if (page.lines_used + 1 > page.body_lines) start_new_page();
        tally(&pages);
        const int model_flag = model_track(&track, line, s.extra_lines != 0);
        end_of_procedure = print_and_check(line, length, layout);
        if (end_of_procedure < 0) break;
        FUZZ_CHECK(end_of_procedure == model_flag);
        FUZZ_CHECK(listing_state.in_comment == track.in_comment && listing_state.in_string == track.in_string);
        FUZZ_CHECK(listing_state.brace_depth == track.depth);
        page.lines_used = static_cast<PageLines>(page.lines_used + 1);
        FUZZ_CHECK(page.lines_used <= most_lines + 1);
        tally(&pages, true);
        if (spool_stream.write_failed) pages.known = false;
        if (layout.checked && pages.known) {
            long held = pages.line_feeds - pages.page_start;
            FUZZ_CHECK(held == page.lines_used + (pages.numbered ? 1 : 0) - (pages.ahead ? 1 : 0));
        }
    }
    if (at_end) FUZZ_CHECK(count == expected_pieces.size());
    return 0;
}
