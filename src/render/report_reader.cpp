// The reader of kep's reports: finds, on the pages of the page model, the
// table of contents, the four cross-reference maps and the listing's page
// headers, and makes of them the outline and the links of the PDF.
//
// Each printed line is read back as text in cells of the body pitch from
// its left margin, so that the maps' fixed columns (the entry's name at 10,
// the items at 30, 50 and 70, each cut to 19 characters) are text columns.
// A listing page is known by its header, a line after a blank one that ends
// in a date of the ctime form and "Page: N" (or "Section S - N"); its first
// line is where a link to that page leads.  The table of contents is what
// comes before the first map heading: module rows ("Module: ", the name,
// "Page N" or "Section S" and the file's stamp) and procedure rows (text,
// dot leaders, the page number in column 70 or later).  A module row leads
// to the first page of its module, a procedure row to page N of the same
// section; a page that no header or more than one header shows is not
// placed, and neither is a page number of 0 or less (unnumbered pages).
//
// The maps name modules and procedures cut to 19 characters.  A module's
// name leads to the one module that it names.  In the procedure maps, each
// entry line stands for the next procedure row of its module in the table
// (the maps follow the table's order); an item names a procedure by its
// name, and leads to that name's first definition, unless the cut name
// could be two different procedures.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "render.h"

namespace {

// ------------------------------------------------------------- lines

// A printed row: its runs on its page.
struct LineRef {
    int page;
    int row;
    uint32_t run_begin;
    uint32_t run_end;
};

// A row read back as text.
struct Line {
    int page;
    int row;
    std::u32string text;      // in body columns from the left margin, right-trimmed
    std::vector<double> x0;   // left edge of each character's cell, inches
    std::vector<double> x1;   // right edge
    bool after_blank;         // the line above it is blank, or it starts a page
};

// The pitch of most characters: the body print.
double body_pitch_of(const PageModel& model) {
    std::map<double, size_t> cells;
    for (const RenderPage& page : model.pages) {
        for (const TextRun& run : page.runs) cells[run.pitch] += run.count;
    }
    double best = kStartPitch;
    size_t most = 0;
    for (const auto& entry : cells) {
        if (entry.second > most) {
            most = entry.second;
            best = entry.first;
        }
    }
    return best;
}

std::vector<LineRef> index_lines(const PageModel& model) {
    std::vector<LineRef> refs;
    for (int p = 0; p < static_cast<int>(model.pages.size()); ++p) {
        const std::vector<TextRun>& runs = model.pages[p].runs;
        for (size_t r = 0; r < runs.size();) {
            LineRef ref{p, runs[r].row, static_cast<uint32_t>(r), 0};
            while (r < runs.size() && runs[r].row == ref.row) ++r;
            ref.run_end = static_cast<uint32_t>(r);
            refs.push_back(ref);
        }
    }
    return refs;
}

// The last character of the row that is not a blank, or a blank.
char32_t last_char(const PageModel& model, const LineRef& ref) {
    const RenderPage& page = model.pages[ref.page];
    for (uint32_t r = ref.run_end; r-- > ref.run_begin;) {
        const TextRun& run = page.runs[r];
        for (uint32_t k = run.count; k-- > 0;) {
            if (page_char(page, run.first + k) != U' ') return page_char(page, run.first + k);
        }
    }
    return U' ';
}

// What the characters of a row hold, whatever their columns: enough to
// tell, without reading the row as text (which costs a character for each
// column up to the last), that it can't be a row of the reports.
struct RowChars {
    bool colon = false;
    bool close_paren = false;
    bool open_paren = false;
    bool digit = false;
    size_t printed = 0;  // characters that are not blanks
};

RowChars chars_of(const PageModel& model, const LineRef& ref) {
    const RenderPage& page = model.pages[ref.page];
    RowChars found;
    for (uint32_t r = ref.run_begin; r < ref.run_end; ++r) {
        const TextRun& run = page.runs[r];
        for (uint32_t k = 0; k < run.count; ++k) {
            const char32_t c = page_char(page, run.first + k);
            found.colon = found.colon || c == U':';
            found.close_paren = found.close_paren || c == U')';
            found.open_paren = found.open_paren || c == U'(';
            found.digit = found.digit || (c >= U'0' && c <= U'9');
            if (c != U' ') ++found.printed;
        }
    }
    return found;
}

// A line of the table of contents that is something: a map heading (it
// ends in ":"), a module row (in ")") or a procedure row (a "(" in its
// text, a number at its end).
bool may_be_contents_line(const RowChars& c) { return c.colon || c.close_paren || (c.open_paren && c.digit); }

// A page header holds at least 25 characters that are not blanks: the date
// (19 or more) and "Page: N" (6 or more), or "Section S - N" (10 or more).
constexpr size_t kHeaderPrintedMin = 25;

bool after_blank(const PageModel& model, const std::vector<LineRef>& refs, size_t i) {
    return i == 0 || refs[i].page != refs[i - 1].page || refs[i].row > refs[i - 1].row + 1 ||
           last_char(model, refs[i - 1]) == U' ';
}

bool all_spaces(const std::u32string& text, size_t from, size_t to) {
    for (size_t i = from; i < to && i < text.size(); ++i) {
        if (text[i] != U' ') return false;
    }
    return true;
}

// The body column that a run starts at.
size_t run_column(const TextRun& run, double body_pitch) {
    return static_cast<size_t>(std::max(0L, std::lround((run.x - run.margin) * body_pitch)));
}

// A line of the maps whose first character stands past the last column of
// their cells (70 + 19) is nothing that the maps can hold.
constexpr size_t kMapColumnsEnd = 89;

bool may_be_map_line(const PageModel& model, const LineRef& ref, double body_pitch) {
    const RenderPage& page = model.pages[ref.page];
    for (uint32_t r = ref.run_begin; r < ref.run_end; ++r) {
        if (run_column(page.runs[r], body_pitch) < kMapColumnsEnd) return true;
    }
    return false;
}

// The most blanks that a gap between runs is read as.  The reports test
// columns up to 89, so a wider gap reads as this one for all of them: it
// ends past every column they look at, and blanks, however many, are all
// that the page headers ask for between their parts.  (The one wide gap
// of kep's own print is after a page header's title in large print; with
// it, a row stands for as many characters as it holds, whatever its
// columns.)
constexpr size_t kGapMax = 256;

// A row as text.  A run starts at its column, with blanks up to it (at
// most kGapMax of them: the columns after a wider gap count from the last
// kGapMax of it); its characters follow one after another (large print
// takes one text position per character); a character on a column that
// already has one (an overprint) is left out.
Line read_line(const PageModel& model, const std::vector<LineRef>& refs, size_t i, double body_pitch) {
    const LineRef& ref = refs[i];
    const RenderPage& page = model.pages[ref.page];
    Line line{ref.page, ref.row, {}, {}, {}, after_blank(model, refs, i)};
    size_t most = kGapMax;  // characters the line mostly comes to
    for (uint32_t r = ref.run_begin; r < ref.run_end; ++r) most += page.runs[r].count;
    line.text.reserve(most);
    line.x0.reserve(most);
    line.x1.reserve(most);
    size_t left_out = 0;  // columns of wide gaps not read
    for (uint32_t r = ref.run_begin; r < ref.run_end; ++r) {
        const TextRun& run = page.runs[r];
        const double cell = 1.0 / run.pitch;
        size_t column = run_column(run, body_pitch);
        column = column > left_out ? column - left_out : 0;
        if (column > line.text.size() + kGapMax) {
            left_out += column - (line.text.size() + kGapMax);
            column = line.text.size() + kGapMax;
        }
        size_t skip = 0;
        if (column > line.text.size()) {
            for (size_t c = line.text.size(); c < column; ++c) {
                const double at = run.margin + (c + left_out) / body_pitch;
                line.text.push_back(U' ');
                line.x0.push_back(at);
                line.x1.push_back(at + 1 / body_pitch);
            }
        } else if (run.pitch >= body_pitch) {
            skip = line.text.size() - column;
        }
        for (size_t k = skip; k < run.count; ++k) {
            line.text.push_back(page_char(page, run.first + k));
            line.x0.push_back(run.x + k * cell);
            line.x1.push_back(run.x + (k + 1) * cell);
        }
    }
    size_t size = line.text.size();
    while (size > 0 && line.text[size - 1] == U' ') --size;
    line.text.resize(size);
    line.x0.resize(size);
    line.x1.resize(size);
    return line;
}

// ---------------------------------------------------------- matching

bool text_at(const std::u32string& text, size_t at, const char* ascii) {
    for (size_t i = 0; ascii[i] != '\0'; ++i) {
        if (at + i >= text.size() || text[at + i] != static_cast<char32_t>(ascii[i])) return false;
    }
    return true;
}

bool text_ends_with(const std::u32string& text, size_t end, const char* ascii, size_t* start) {
    size_t length = 0;
    while (ascii[length] != '\0') ++length;
    if (end < length || !text_at(text, end - length, ascii)) return false;
    *start = end - length;
    return true;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

// Where the blanks that end at end begin.
size_t skip_blanks_back(const std::u32string& text, size_t end) {
    while (end > 0 && text[end - 1] == U' ') --end;
    return end;
}

// A whole number that ends at end, with an optional minus sign.
bool number_back(const std::u32string& text, size_t end, size_t* start, long* value) {
    size_t s = end;
    while (s > 0 && is_digit(text[s - 1]) && end - s < 9) --s;
    if (s == end || (s > 0 && is_digit(text[s - 1]))) return false;
    long v = 0;
    for (size_t i = s; i < end; ++i) v = v * 10 + static_cast<long>(text[i] - U'0');
    if (s > 0 && text[s - 1] == U'-') {
        --s;
        v = -v;
    }
    *start = s;
    *value = v;
    return true;
}

// "Sat Aug 31 14:05:09 1991" at this position.
bool is_date_at(const std::u32string& text, size_t at) {
    static const char kShape[] = "Aaa Aaa #9 99:99:99 9999";  // A upper, a lower, # blank or digit, 9 digit
    for (size_t i = 0; kShape[i] != '\0'; ++i) {
        if (at + i >= text.size()) return false;
        const char32_t c = text[at + i];
        switch (kShape[i]) {
            case 'A': if (!is_upper(c)) return false; break;
            case 'a': if (!is_lower(c)) return false; break;
            case '#': if (c != U' ' && !is_digit(c)) return false; break;
            case '9': if (!is_digit(c)) return false; break;
            default: if (c != static_cast<char32_t>(kShape[i])) return false; break;
        }
    }
    return true;
}

constexpr size_t kDateLength = 24;

// ------------------------------------------------------- what is read

// Where a page or section number of the reports leads: the section (or
// kNoSection) and the page within it.
constexpr long kNoSection = -1000000;
typedef std::pair<long, long> PageKey;

struct ModuleRow {
    std::u32string name;
    bool section;
    long number;       // first page, or section
    int destination;   // -1: not placed
    std::vector<int> procedures;  // indexes into the procedure rows
};

struct ProcedureRow {
    int module;
    std::u32string text;  // as the table shows it, without the leading blanks
    std::u32string name;
    size_t start;         // the row's first character
    long page;
    int destination;
};

// "date\tPage: N" or "date\tSection S - N" at the end of a line after a
// blank one: a listing page header, with or without a title before it.
bool read_listing_header(const Line& line, PageKey* key) {
    if (!line.after_blank) return false;
    const std::u32string& t = line.text;
    size_t start = 0, at = 0;
    long page = 0, section = kNoSection;
    if (!number_back(t, t.size(), &start, &page)) return false;
    if (text_ends_with(t, start, "Page: ", &at)) {
        // numbered page
    } else if (text_ends_with(t, start, " - ", &at)) {
        // "Section %3d - %d": the section right-aligned after at least one blank.
        size_t number_start = 0;
        if (!number_back(t, at, &number_start, &section)) return false;
        const size_t word_end = skip_blanks_back(t, number_start);
        if (word_end == number_start || !text_ends_with(t, word_end, "Section", &at)) return false;
    } else {
        return false;
    }
    const size_t date_end = skip_blanks_back(t, at);
    if (date_end == at || date_end < kDateLength || !is_date_at(t, date_end - kDateLength)) return false;
    *key = PageKey(section, page);
    return true;
}

const char* const kMapHeadings[4] = {
    "          Module Name         Uses These Modules:",
    "          Module Name         Is Used by These Modules:",
    "          Procedure           Uses These Procedures:",
    "          Procedure Name      Is Used By These Procedures:",
};

// Which map a heading line begins (0 to 3), or -1.
int map_heading(const Line& line) {
    for (int i = 0; i < 4; ++i) {
        const size_t length = std::char_traits<char>::length(kMapHeadings[i]);
        if (line.text.size() == length && text_at(line.text, 0, kMapHeadings[i])) return i;
    }
    return -1;
}

// "\tModule: NAME\t  Page    1  (stamp)" or "  Section    2 (stamp)".
bool read_module_row(const Line& line, ModuleRow* row) {
    const std::u32string& t = line.text;
    if (t.size() < 17 || !all_spaces(t, 0, 8) || !text_at(t, 8, "Module: ") || t.back() != U')') return false;
    const size_t open = t.rfind(U'(');
    if (open == std::u32string::npos || open < 16) return false;
    const size_t number_end = skip_blanks_back(t, open);
    size_t number_start = 0, word = 0;
    long number = 0;
    if (number_end == open || !number_back(t, number_end, &number_start, &number)) return false;
    const size_t word_end = skip_blanks_back(t, number_start);
    if (word_end == number_start) return false;
    bool section = false;
    if (text_ends_with(t, word_end, "Section", &word)) {
        section = true;
    } else if (!text_ends_with(t, word_end, "Page", &word)) {
        return false;
    }
    const size_t name_end = skip_blanks_back(t, word);
    if (name_end == word || name_end < 16) return false;
    row->name = t.substr(16, name_end - 16);
    row->section = section;
    row->number = number;
    return true;
}

bool is_header_char(char32_t c) {
    return is_upper(c) || is_lower(c) || is_digit(c) || c == U'*' || c == U'_' || c == U' ' || c == U'(' ||
           c == U')' || c == U',';
}

bool is_name_char(char32_t c) { return is_upper(c) || is_lower(c) || is_digit(c) || c == U'*' || c == U'_'; }

// Where the procedure name begins in a header text: back from the first
// "(" past the blanks to the name, to the blank before it, and past one
// "*" (kep's own rule, so that the names match the maps').
size_t find_name_start(const std::u32string& text) {
    const size_t paren = text.size() > 1 ? text.find(U'(', 1) : std::u32string::npos;
    if (paren == std::u32string::npos) return text.size();
    size_t i = paren - 1;
    while (!is_name_char(text[i]) && i > 0) --i;
    size_t j = 0;
    if (i > 0) {
        j = i;
        while (j > 0 && text[j] != U' ') --j;
    }
    if (text[j] == U' ') ++j;
    if (j < text.size() && text[j] == U'*') ++j;
    return j;
}

std::u32string procedure_name(const std::u32string& text) {
    const size_t start = find_name_start(text);
    size_t end = text.find(U'(', start);
    if (end == std::u32string::npos) end = text.size();
    size_t from = start;
    while (from < end && text[from] == U' ') ++from;
    while (end > from && text[end - 1] == U' ') --end;
    return text.substr(from, end - from);
}

// "    text ........ N": the number in column 70 or later, dot leaders (or
// two blanks) before it, and a header text of the characters a procedure
// header may hold.
bool read_procedure_row(const Line& line, ProcedureRow* row) {
    const std::u32string& t = line.text;
    size_t number_start = 0;
    long page = 0;
    if (!number_back(t, t.size(), &number_start, &page) || number_start < 70) return false;
    if (t[number_start - 1] != U' ') return false;
    size_t end = number_start - 1;
    size_t dots = end;
    while (dots > 0 && t[dots - 1] == U'.') --dots;
    if (dots < end) {
        if (dots == 0 || t[dots - 1] != U' ') return false;
        end = dots - 1;
    } else {
        if (t[end - 1] != U' ') return false;
        end -= 1;
    }
    size_t start = 0;
    while (start < end && t[start] == U' ') ++start;
    if (start == end) return false;
    bool paren = false;
    for (size_t i = start; i < end; ++i) {
        if (!is_header_char(t[i])) return false;
        paren = paren || t[i] == U'(';
    }
    if (!paren) return false;
    row->text = t.substr(start, end - start);
    row->name = procedure_name(row->text);
    row->start = start;
    row->page = page;
    return true;
}

// The name in one 19-column cell of a map line, right-trimmed; empty when
// the cell is blank.
std::u32string map_cell(const std::u32string& text, size_t column) {
    if (column >= text.size()) return {};
    std::u32string cell = text.substr(column, 19);
    while (!cell.empty() && cell.back() == U' ') cell.pop_back();
    return cell;
}

std::u32string cut_name(const std::u32string& name) {
    std::u32string cut = name.substr(0, 19);
    while (!cut.empty() && cut.back() == U' ') cut.pop_back();
    return cut;
}

std::string utf8_of(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) append_utf8(c, &out);
    return out;
}

// --------------------------------------------------------- the reader

typedef std::pair<int, int> PageRow;  // page index, row
constexpr size_t kTwoHeaders = static_cast<size_t>(-1);

// The rows of one of kep's pages that may begin a procedure's definition,
// by the name they define.
typedef std::map<std::u32string, std::vector<size_t>> Definitions;

struct Reader {
    Navigation* navigation;
    const PageModel* model;
    const std::vector<LineRef>* refs;
    double body_pitch;
    std::vector<size_t> headers;             // the rows of the listing's page headers, in order
    std::map<PageKey, size_t> header_row;    // the row of the page's header; kTwoHeaders: more than one shows it
    std::map<size_t, Definitions> definitions_after;  // by the header's row, read when first needed
    std::map<std::pair<size_t, std::u32string>, size_t> rows_of_text;  // table rows read, by header and text
    std::map<PageRow, int> destination_of;
    std::vector<ModuleRow> modules;
    std::vector<ProcedureRow> procedures;
    // Where a name cut as the maps cut it leads; -1: nowhere for certain.
    std::map<std::u32string, int> module_by_cut_name;
    std::map<std::u32string, int> procedure_by_cut_name;
    size_t last_link_end = 0;  // the character after the last link, on its line
};

int destination_at(Reader* reader, const PageRow& at) {
    auto made = reader->destination_of.emplace(at, 0);
    if (!made.second) return made.first->second;
    made.first->second = static_cast<int>(reader->navigation->destinations.size());
    reader->navigation->destinations.push_back(Destination{at.first, at.second});
    return made.first->second;
}

int destination_for(Reader* reader, const PageKey& key) {
    if (key.second <= 0) return -1;
    auto found = reader->header_row.find(key);
    if (found == reader->header_row.end() || found->second == kTwoHeaders) return -1;
    const LineRef& header = (*reader->refs)[found->second];
    return destination_at(reader, PageRow(header.page, header.row));
}

// ------------------------------------------- where a procedure stands
//
// Without page ejects (-c), or with pages longer than the paper's, one of
// kep's pages runs over more than one printed page, and a procedure can
// stand on a later one than its page's header.  Its row of the table then
// leads to the row of its definition: the first row of its page, after
// the header, that defines its name (kep's rule of the name before the
// first "("), and whose text from the name on agrees with the table's as
// far as the shorter of the two goes, each run of blanks taken as one (the
// table's tabs stop every 8 columns, the listing's every 3).  Past the
// table's text, which ends with the header's ")", the row may hold only
// blanks and a comment, as a header may: "f(x);" is a call or a
// declaration of f, though it agrees with the table's "f(x)".  A page that
// fits on one printed page, a definition on the header's printed page, and
// a definition not found (among the first kCandidatesMax rows of its name)
// lead to the header.

// The characters compared of a text from a procedure's name on.
constexpr size_t kComparedChars = 64;
// The rows of a name on its page that are compared with a procedure's row
// of the table, from the first: calls of it before its definition are
// rows of its name too, and a page can hold any number of them.
constexpr size_t kCandidatesMax = 64;

// At most `most` characters of text[from, to), each run of blanks as one
// blank.
std::u32string collapsed(const std::u32string& text, size_t from, size_t to, size_t most) {
    std::u32string out;
    for (size_t i = from; i < to && i < text.size() && out.size() < most; ++i) {
        if (text[i] != U' ' || out.empty() || out.back() != U' ') out.push_back(text[i]);
    }
    return out;
}

// At most kComparedChars characters of text from `from` on.
std::u32string collapsed_from(const std::u32string& text, size_t from) {
    return collapsed(text, from, text.size(), kComparedChars);
}

bool agree(const std::u32string& a, const std::u32string& b) {
    const size_t n = std::min(a.size(), b.size());
    return n > 0 && a.compare(0, n, b, 0, n) == 0;
}

// A listing row's text from the name on, defined, that can be the header
// whose text from the name on the table shows as text.
bool may_define(const std::u32string& defined, const std::u32string& text) {
    if (!agree(defined, text)) return false;
    size_t at = text.size();
    while (at < defined.size() && defined[at] == U' ') ++at;
    return at >= defined.size() || (defined[at] == U'/' && (at + 1 == defined.size() || defined[at + 1] == U'*'));
}

// The words before a text's name.
std::u32string collapsed_before(const std::u32string& text, size_t name_start) {
    return collapsed(text, 0, name_start, text.size());
}

bool ends_with(const std::u32string& text, const std::u32string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A listing line's text past its line number ("[  12]  ", with -n) and
// the blanks before the text.
std::u32string listing_text(const std::u32string& t) {
    size_t at = 0;
    if (!t.empty() && t[0] == U'[') {
        size_t close = 1;
        while (close < t.size() && close < 14 && (t[close] == U' ' || t[close] == U'-' || is_digit(t[close]))) ++close;
        if (close < t.size() && t[close] == U']') at = close + 1;
    }
    while (at < t.size() && t[at] == U' ') ++at;
    return t.substr(at);
}

// A row of a listing line stands in fewer columns than this: 255
// characters, their tabs expanded, and the line number.
constexpr size_t kListingColumnsEnd = 1024;

bool may_be_definition(const PageModel& model, const LineRef& ref, double body_pitch) {
    if (!chars_of(model, ref).open_paren) return false;
    const RenderPage& page = model.pages[ref.page];
    for (uint32_t r = ref.run_begin; r < ref.run_end; ++r) {
        if (run_column(page.runs[r], body_pitch) >= kListingColumnsEnd) return false;
    }
    return true;
}

// The row after the last one of the page whose header is row `header`:
// the next header's, or the end.
size_t page_end(const Reader* reader, size_t header) {
    auto next = std::upper_bound(reader->headers.begin(), reader->headers.end(), header);
    return next == reader->headers.end() ? reader->refs->size() : *next;
}

std::u32string listing_row_text(const Reader* reader, size_t i) {
    return listing_text(read_line(*reader->model, *reader->refs, i, reader->body_pitch).text);
}

// The rows of the page whose header is row `header` that may define a
// procedure, up to the next header.  (With -n and -d together the bold
// print of a name stands over the line's number, and the row reads as
// neither: its procedure leads to the header.)
const Definitions& definitions_after(Reader* reader, size_t header) {
    auto made = reader->definitions_after.emplace(header, Definitions{});
    Definitions& found = made.first->second;
    if (!made.second) return found;
    const size_t end = page_end(reader, header);
    for (size_t i = header + 1; i < end; ++i) {
        if (!may_be_definition(*reader->model, (*reader->refs)[i], reader->body_pitch)) continue;
        const std::u32string name = procedure_name(listing_row_text(reader, i));
        if (!name.empty()) found[name].push_back(i);
    }
    return found;
}

int procedure_destination(Reader* reader, const PageKey& key, const ProcedureRow& row) {
    const int at_header = destination_for(reader, key);
    if (at_header < 0) return at_header;
    const size_t header = reader->header_row.at(key);
    const size_t last = page_end(reader, header) - 1;
    const std::vector<LineRef>& refs = *reader->refs;
    if (refs[last].page == refs[header].page) return at_header;
    const Definitions& definitions = definitions_after(reader, header);
    auto named = definitions.find(row.name);
    if (named == definitions.end()) return at_header;
    const size_t name_start = find_name_start(row.text);
    const std::u32string text = collapsed_from(row.text, name_start);
    const std::u32string before = collapsed_before(row.text, name_start);
    // Rows of one text on one page (a definition in both branches of an
    // "#if", say) stand for its definitions of that text in their order,
    // which the sort keeps: the n-th of them leads to the n-th that fits.
    const size_t earlier = reader->rows_of_text[std::make_pair(header, row.text)]++;
    size_t fits = 0;
    size_t chosen = refs.size();  // none yet
    const std::vector<size_t>& candidates = named->second;
    for (size_t c = 0; c < candidates.size() && c < kCandidatesMax; ++c) {
        const size_t candidate = candidates[c];
        const std::u32string defined = listing_row_text(reader, candidate);
        const size_t defined_name = find_name_start(defined);
        if (!may_define(collapsed_from(defined, defined_name), text)) continue;
        // The table's text begins after the header line's last tab, so
        // what it holds before the name ends the line's words before it.
        if (!ends_with(collapsed_before(defined, defined_name), before)) continue;
        if (fits == 0 || fits == earlier) chosen = candidate;
        if (fits++ == earlier) break;
    }
    if (chosen == refs.size()) return at_header;
    const LineRef& ref = refs[chosen];
    return ref.page == refs[header].page ? at_header : destination_at(reader, PageRow(ref.page, ref.row));
}

// The header file's text (kep -h) stands below the date of every page
// header, so on the pages of the reports its lines could read as rows of
// the table or of the maps.  It is what stands between the first report
// page's date, alone on its line, and the first module row or map heading
// after it; below every other such date the same lines, at the same
// distances, are passed over.  Returns, for each row before the first
// listing page header, whether it is such a line.
bool is_date_line(const PageModel& model, const std::vector<LineRef>& refs, size_t i, double body_pitch) {
    const RowChars c = chars_of(model, refs[i]);
    if (!c.colon || !c.digit || c.printed < 19 || c.printed > kDateLength) return false;
    const Line line = read_line(model, refs, i, body_pitch);
    return line.text.size() == kDateLength && is_date_at(line.text, 0);
}

std::vector<bool> header_text_rows(const PageModel& model, const std::vector<LineRef>& refs, size_t end,
                                   double body_pitch) {
    std::vector<bool> marked(end, false);
    std::vector<std::pair<int, std::u32string>> lines;  // by distance from the date
    bool first = true;
    for (size_t d = 0; d < end; ++d) {
        if (!is_date_line(model, refs, d, body_pitch)) continue;
        if (first) {
            first = false;
            for (size_t j = d + 1; j < end && refs[j].page == refs[d].page; ++j) {
                const Line line = read_line(model, refs, j, body_pitch);
                ModuleRow module;
                if (map_heading(line) >= 0 || read_module_row(line, &module)) break;
                lines.emplace_back(refs[j].row - refs[d].row, line.text);
            }
        }
        if (lines.empty()) break;
        for (size_t j = d + 1, k = 0; j < end && k < lines.size() && refs[j].page == refs[d].page; ++j) {
            const int distance = refs[j].row - refs[d].row;
            while (k < lines.size() && lines[k].first < distance) ++k;
            if (k == lines.size()) break;
            if (lines[k].first == distance && read_line(model, refs, j, body_pitch).text == lines[k].second)
                marked[j] = true;
        }
    }
    return marked;
}

PageKey module_key(const ModuleRow& module) {
    return module.section ? PageKey(module.number, 1) : PageKey(kNoSection, module.number);
}

// A link over the characters first to last of a line, from the first that
// is not a blank; none where the characters don't run left to right (large
// print printed over other print).  Right after a link to the same place on
// the same line, with only blanks between (a module that uses itself, a
// procedure that calls itself), it widens that link instead: one
// annotation, and no other text inside it.
void add_link(Reader* reader, const Line& line, size_t first, size_t last, int destination) {
    if (destination < 0 || last >= line.text.size()) return;
    while (first < last && line.text[first] == U' ') ++first;
    if (first > last || line.x0[first] >= line.x1[last]) return;
    std::vector<LinkArea>& links = reader->navigation->links;
    LinkArea* before = links.empty() ? nullptr : &links.back();
    if (before != nullptr && before->page == line.page && before->row == line.row &&
        before->destination == destination && reader->last_link_end <= first &&
        all_spaces(line.text, reader->last_link_end, first) && line.x1[last] > before->x1) {
        before->x1 = line.x1[last];
    } else {
        links.push_back(LinkArea{line.page, line.row, line.x0[first], line.x1[last], destination});
    }
    reader->last_link_end = last + 1;
}

// A module's cut name leads to that module, unless it could be another.
void index_modules(Reader* reader) {
    for (const ModuleRow& module : reader->modules) {
        auto placed = reader->module_by_cut_name.emplace(cut_name(module.name), module.destination);
        if (!placed.second && placed.first->second != module.destination) placed.first->second = -1;
    }
}

// Whether row a's definition stands before row b's, both of one module
// and page (the table may be sorted by name, so its order doesn't tell).
bool defined_before(const Reader* reader, const ProcedureRow& a, const ProcedureRow& b) {
    if (a.destination < 0 || b.destination < 0) return false;
    const Destination& x = reader->navigation->destinations[a.destination];
    const Destination& y = reader->navigation->destinations[b.destination];
    return x.page < y.page || (x.page == y.page && x.row < y.row);
}

// A procedure's cut name leads to the first definition of its name, in
// the first module that defines it, on its lowest page, where it stands
// first there; unless the cut name could be another procedure's.
void index_procedures(Reader* reader) {
    std::map<std::u32string, const ProcedureRow*> first;
    std::map<std::u32string, bool> ambiguous;
    for (const ProcedureRow& row : reader->procedures) {
        const std::u32string cut = cut_name(row.name);
        auto placed = first.emplace(cut, &row);
        const ProcedureRow* had = placed.first->second;
        if (placed.second) continue;
        if (had->name != row.name) ambiguous[cut] = true;
        if (row.module < had->module || (row.module == had->module && row.page < had->page) ||
            (row.module == had->module && row.page == had->page && defined_before(reader, row, *had)))
            placed.first->second = &row;
    }
    for (const auto& entry : first)
        reader->procedure_by_cut_name[entry.first] = ambiguous.count(entry.first) ? -1 : entry.second->destination;
}

int named(const std::map<std::u32string, int>& index, const std::u32string& cell) {
    auto found = index.find(cell);
    return found == index.end() ? -1 : found->second;
}

void link_cells(Reader* reader, const Line& line, size_t from_column, bool procedures) {
    for (size_t column = from_column; column <= 70; column += 20) {
        const std::u32string cell = map_cell(line.text, column);
        if (cell.empty()) continue;
        const int destination =
            named(procedures ? reader->procedure_by_cut_name : reader->module_by_cut_name, cell);
        add_link(reader, line, column, column + cell.size() - 1, destination);
    }
}

// The state of a procedure map as it is read: the module row above, and
// the next of its procedure rows that an entry line stands for.
struct ProcedureMapPlace {
    int module = -1;
    size_t next = 0;
    int modules_seen = 0;
};

void read_map_line(Reader* reader, const Line& line, int map, ProcedureMapPlace* place) {
    const std::u32string& t = line.text;
    const bool procedure_map = map >= 2;
    ModuleRow module;
    if (procedure_map && read_module_row(line, &module)) {
        add_link(reader, line, 8, t.size() - 1, destination_for(reader, module_key(module)));
        const int index = place->modules_seen++;
        place->module = index < static_cast<int>(reader->modules.size()) ? index : -1;
        place->next = 0;
        return;
    }
    if (t.size() > 10 && all_spaces(t, 0, 10) && t[10] != U' ') {
        if (procedure_map) {
            const std::u32string cell = map_cell(t, 10);
            int destination = -1;
            if (place->module >= 0) {
                const ModuleRow& owner = reader->modules[place->module];
                // A procedure without a name (a header such as "(a, b)")
                // has a blank entry, which is read as no entry line.
                while (place->next < owner.procedures.size() &&
                       reader->procedures[owner.procedures[place->next]].name.empty())
                    ++place->next;
                if (place->next < owner.procedures.size()) {
                    const ProcedureRow& row = reader->procedures[owner.procedures[place->next]];
                    if (cut_name(row.name) == cell) destination = row.destination;
                }
                ++place->next;
            }
            add_link(reader, line, 10, 10 + cell.size() - 1, destination);
        } else {
            link_cells(reader, line, 10, false);
            return;
        }
        link_cells(reader, line, 30, true);
    } else if (t.size() > 30 && all_spaces(t, 0, 30)) {
        link_cells(reader, line, 30, procedure_map);
    }
}

void make_outline(Reader* reader) {
    std::vector<OutlineEntry>& outline = reader->navigation->outline;
    for (const ModuleRow& module : reader->modules) {
        std::vector<OutlineEntry> children;
        for (int index : module.procedures) {
            const ProcedureRow& row = reader->procedures[index];
            if (row.destination < 0) continue;
            children.push_back(OutlineEntry{utf8_of(row.name.empty() ? row.text : row.name), 1, row.destination});
        }
        if (module.destination < 0 && children.empty()) continue;
        outline.push_back(OutlineEntry{utf8_of(module.name), 0, module.destination});
        outline.insert(outline.end(), children.begin(), children.end());
    }
}

}  // namespace

Navigation read_reports(const PageModel& model) {
    Navigation navigation;
    const double body_pitch = body_pitch_of(model);
    const std::vector<LineRef> refs = index_lines(model);
    Reader reader{&navigation, &model, &refs, body_pitch, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};

    // The listing's page headers: only lines that end in a digit after a
    // blank one are read as text for them.
    std::vector<size_t>& headers = reader.headers;
    for (size_t i = 0; i < refs.size(); ++i) {
        if (!is_digit(last_char(model, refs[i])) || !after_blank(model, refs, i)) continue;
        if (chars_of(model, refs[i]).printed < kHeaderPrintedMin) continue;
        PageKey key;
        if (!read_listing_header(read_line(model, refs, i, body_pitch), &key)) continue;
        auto placed = reader.header_row.emplace(key, i);
        if (!placed.second) placed.first->second = kTwoHeaders;
        headers.push_back(i);
    }

    // The reports, read as text a line at a time: a line that a second
    // pass looks at again is read again, not kept, since a stream without
    // page headers is reports from end to end, and a line as text takes 20
    // bytes a character.  The table of contents is every line up to the
    // first map heading; the maps run from there to the first page header
    // after it.
    const size_t first_header = headers.empty() ? refs.size() : headers.front();
    const std::vector<bool> header_text = header_text_rows(model, refs, first_header, body_pitch);
    size_t first_heading = refs.size();  // none
    for (size_t i = 0; i < first_header; ++i) {
        if (header_text[i] || !may_be_contents_line(chars_of(model, refs[i]))) continue;
        const Line line = read_line(model, refs, i, body_pitch);
        if (map_heading(line) >= 0) {
            first_heading = i;
            break;
        }
        ModuleRow module;
        ProcedureRow procedure;
        if (read_module_row(line, &module)) {
            module.destination = destination_for(&reader, module_key(module));
            add_link(&reader, line, 8, line.text.size() - 1, module.destination);
            reader.modules.push_back(module);
        } else if (!reader.modules.empty() && read_procedure_row(line, &procedure)) {
            ModuleRow& owner = reader.modules.back();
            procedure.module = static_cast<int>(reader.modules.size()) - 1;
            procedure.destination = procedure_destination(
                &reader, PageKey(owner.section ? owner.number : kNoSection, procedure.page), procedure);
            owner.procedures.push_back(static_cast<int>(reader.procedures.size()));
            add_link(&reader, line, procedure.start, line.text.size() - 1, procedure.destination);
            reader.procedures.push_back(procedure);
        }
    }
    const bool maps = first_heading < refs.size();
    size_t maps_end = first_heading;
    if (maps) {
        auto after = std::upper_bound(headers.begin(), headers.end(), first_heading);
        maps_end = after == headers.end() ? refs.size() : *after;
    }

    // The maps.  Without a table (-t-), the first procedure map's module
    // rows give the modules.
    if (maps && reader.modules.empty()) {
        int map = -1;
        for (size_t i = first_heading; i < maps_end && map <= 2; ++i) {
            if ((i < first_header && header_text[i]) || !may_be_map_line(model, refs[i], body_pitch)) continue;
            const Line line = read_line(model, refs, i, body_pitch);
            const int heading = map_heading(line);
            ModuleRow module;
            if (heading >= 0) {
                map = heading;
            } else if (map == 2 && read_module_row(line, &module)) {
                module.destination = destination_for(&reader, module_key(module));
                reader.modules.push_back(module);
            }
        }
    }
    index_modules(&reader);
    index_procedures(&reader);
    int map = -1;
    ProcedureMapPlace place;
    for (size_t i = first_heading; maps && i < maps_end; ++i) {
        if ((i < first_header && header_text[i]) || !may_be_map_line(model, refs[i], body_pitch)) continue;
        const Line line = read_line(model, refs, i, body_pitch);
        const int heading = map_heading(line);
        if (heading >= 0) {
            if (heading != map) place = ProcedureMapPlace{};
            map = heading;
        } else {
            read_map_line(&reader, line, map, &place);
        }
    }

    make_outline(&reader);
    return navigation;
}
