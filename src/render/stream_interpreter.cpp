// The stream interpreter: one byte-driven state machine that prints a kep
// print stream as a printer would, onto pages of positioned text runs.
//
// The printer model.  Lines are 1/6 inch apart and counted from the top
// margin; the printer breaks the page by itself after the paper's text
// lines, and a page eject (FF, PCL ESC "&l#H", a reset) ends the page
// early.  A page that nothing was printed on is never kept, so an eject
// right after an eject adds no blank page.  Characters fill cells of the
// current pitch; CR goes back to the left margin, LF down one line, BS back
// one cell, HT to the next stop of every 8 cells from the left margin.  A
// character printed on the same cell as the same character before it (CR
// and the line again: kep's -d) makes that cell bold, as double striking
// does; any other overprint keeps both.
//
// Escape sequences follow the grammar of their dialect, so that a code the
// interpreter does not act on is consumed whole and never printed.  PCL:
// ESC and a character from '0' to '~' is a two-character code; ESC, a
// parameter character ('!' to '/'), an optional group character ('`' to
// '~'), then values each closed by a letter, lower case to go on ('s16.67h'
// then '0B'), upper case to end.  A 'W' letter announces that many data
// bytes, which are skipped; ESC "&p#X" that many bytes of transparent print
// data, which are printed.  The Epson dialect (chosen when the first code
// is its reset, ESC "@") has a fixed number of argument bytes per code,
// some codes with a length and data, and two lists closed by 0x00.  A byte
// that breaks a sequence ends it: a control byte then acts as usual, any
// other is dropped with the sequence.
//
// Bytes from 128 to 255 print a valid UTF-8 sequence as its character in
// one cell; every other such byte prints as its Latin-1 character.
#include <algorithm>
#include <cmath>

#include "render.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr double kSameCell = 1e-6;  // inches: cells closer than this are one cell
constexpr double kEpsonCondensedFactor = 12.0 / 7.0;  // 10 cpi to 17.14
// Characters on one cell that an overprint is compared with: more than a
// few strikes on a cell look no different, and the comparison stays linear.
constexpr size_t kMaxStrikes = 16;

// ------------------------------------------------------------- printing

bool is_printable(uint8_t b) { return b >= 0x20 && b < 0x7F; }

double cell_width(const StreamInterpreter* in) { return 1.0 / in->pitch; }

// The Epson pitch from its base, condensed and wide print.
void set_epson_pitch(StreamInterpreter* in) {
    double pitch = in->epson_base_pitch;
    if (in->epson_condensed) pitch = in->epson_base_pitch == 10 ? 10 * kEpsonCondensedFactor : 20;
    if (in->epson_wide || in->epson_line_wide) pitch /= 2;
    in->pitch = pitch;
}

bool cells_in_order(const PlacedCell& a, const PlacedCell& b) {
    if (a.row != b.row) return a.row < b.row;
    return a.x < b.x;
}

// Adds a cell to the last run when it continues it (the same line and
// attributes, right after its last cell, which ends at run_end), else
// starts a run.
void append_cell(RenderPage* page, double* run_end, int32_t row, double x, double margin, double pitch,
                 char32_t ch, bool bold, bool underline) {
    const TextRun* last = page->runs.empty() ? nullptr : &page->runs.back();
    if (last == nullptr || last->row != row || last->pitch != pitch || last->bold != bold ||
        last->underline != underline || last->margin != margin || std::fabs(x - *run_end) >= kSameCell) {
        page->runs.push_back(TextRun{row, x, margin, pitch, bold, underline,
                                     static_cast<uint32_t>(page->wide.size()), 0});
    }
    page->wide.push_back(ch);
    ++page->runs.back().count;
    *run_end = x + 1 / pitch;
}

// An overprinted page: its cells in order of row and position, the same
// character on the same cell again merged into one bold cell, and runs
// made again.
void sort_overprints(StreamInterpreter* in) {
    std::vector<PlacedCell>& cells = in->cells;
    cells.clear();
    for (const TextRun& run : in->page.runs) {
        for (uint32_t k = 0; k < run.count; ++k) {
            cells.push_back(PlacedCell{run.row, run.x + k / run.pitch, run.margin, run.pitch,
                                       in->page.wide[run.first + k], run.bold, run.underline});
        }
    }
    std::stable_sort(cells.begin(), cells.end(), cells_in_order);
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        bool merged = false;
        for (size_t j = kept; j-- > 0 && kept - j <= kMaxStrikes;) {
            if (cells[j].row != cells[i].row || cells[i].x - cells[j].x >= kSameCell) break;
            if (cells[j].ch == cells[i].ch && cells[j].pitch == cells[i].pitch) {
                cells[j].bold = true;
                cells[j].underline = cells[j].underline || cells[i].underline;
                merged = true;
                break;
            }
        }
        if (!merged) cells[kept++] = cells[i];
    }
    cells.resize(kept);
    in->page.runs.clear();
    in->page.wide.clear();
    double run_end = 0;
    for (const PlacedCell& c : cells)
        append_cell(&in->page, &run_end, c.row, c.x, c.margin, c.pitch, c.ch, c.bold, c.underline);
    cells.clear();
}

// Keeps the page if anything was printed on it, and starts the next.
void end_page(StreamInterpreter* in) {
    in->row = 0;
    in->run_open = false;
    in->last_row = -1;
    if (in->page.runs.empty()) return;
    if (in->overprinted) sort_overprints(in);
    in->overprinted = false;
    for (const TextRun& run : in->page.runs) {
        uint32_t inked = run.count;
        while (!run.underline && inked > 0 && in->page.wide[run.first + inked - 1] == U' ') --inked;
        if (inked > 0) in->out->widest = std::max(in->out->widest, run.x + inked / run.pitch);
    }
    // Every page is kept to the end of the run, at its own size: one that
    // outgrew the room of the page before it would hold up to twice the
    // room it needs.  The page being built keeps the room it had.
    std::vector<char32_t>& wide = in->page.wide;
    RenderPage kept;
    kept.runs.assign(in->page.runs.begin(), in->page.runs.end());
    in->page.runs.clear();
    if (std::all_of(wide.begin(), wide.end(), [](char32_t c) { return c <= 0xFF; })) {
        kept.narrow.resize(wide.size());
        std::transform(wide.begin(), wide.end(), kept.narrow.begin(),
                       [](char32_t c) { return static_cast<uint8_t>(c); });
    } else {
        kept.wide.assign(wide.begin(), wide.end());
    }
    wide.clear();
    in->out->pages.push_back(std::move(kept));
}

void print_char(StreamInterpreter* in, char32_t ch) {
    const double width = 1.0 / in->pitch;
    const double x = in->x;
    in->run_open = false;
    if (x <= kMaxLineWidth) in->x += width;
    if (x + width > kMaxLineWidth) {
        ++in->out->cells_past_line_end;
        return;
    }
    if (in->page.wide.size() >= kMaxPageCells) {
        ++in->out->cells_left_out;
        return;
    }
    in->run_open = true;
    if (in->row < in->last_row || (in->row == in->last_row && x < in->last_end - kSameCell)) in->overprinted = true;
    in->last_row = in->row;
    append_cell(&in->page, &in->last_end, in->row, x, in->margin, in->pitch, ch,
                in->weight_bold || in->double_strike, in->underline);
}

void line_feed(StreamInterpreter* in) {
    if (in->epson_line_wide) {
        in->epson_line_wide = false;
        set_epson_pitch(in);
    }
    if (++in->row >= in->paper.text_lines) end_page(in);
}

void form_feed(StreamInterpreter* in) {
    if (in->epson_line_wide) {
        in->epson_line_wide = false;
        set_epson_pitch(in);
    }
    end_page(in);
}

void horizontal_tab(StreamInterpreter* in) {
    const double stop = 8 * cell_width(in);
    double from = in->x - in->margin;
    if (from < 0) from = 0;
    double stops = std::floor(from / stop + kSameCell) + 1;
    in->x = std::min(in->margin + stops * stop, kMaxLineWidth + 1);
}

void back_space(StreamInterpreter* in) {
    in->x = std::max(in->x - cell_width(in), std::min(in->x, in->margin));
}

// A new left margin, in cells of the pitch in force; past the logical page
// it is ignored.
void set_left_margin(StreamInterpreter* in, double columns) {
    double margin = std::floor(columns) * cell_width(in);
    if (columns < 0 || margin >= in->paper.width - 2 * kLogicalLeft) return;
    in->margin = margin;
    if (in->x < margin) in->x = margin;
}

void reset_attributes(StreamInterpreter* in, double pitch) {
    in->pitch = pitch;
    in->margin = 0;
    in->weight_bold = false;
    in->double_strike = false;
    in->underline = false;
    in->epson_condensed = false;
    in->epson_wide = false;
    in->epson_line_wide = false;
    in->epson_base_pitch = 10;
}

// ------------------------------------------------------------ UTF-8

// The bytes of an unfinished UTF-8 sequence, each as its Latin-1 character.
void flush_utf8(StreamInterpreter* in) {
    for (int i = 0; i < in->utf8_have; ++i) print_char(in, in->utf8_bytes[i]);
    in->utf8_have = 0;
}

// The length of the UTF-8 sequence that b begins, 2 to 4; 0 when b
// begins none.
int utf8_length(uint8_t b) {
    return b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
}

// Whether b may follow the `have` bytes of a sequence begun by `first`:
// the second byte is limited so that no overlong form, surrogate or code
// point past U+10FFFF passes.
bool continues_utf8(uint8_t first, int have, uint8_t b) {
    if (b < 0x80 || b > 0xBF) return false;
    if (have != 1) return true;
    switch (first) {
        case 0xE0: return b >= 0xA0;
        case 0xED: return b <= 0x9F;
        case 0xF0: return b >= 0x90;
        case 0xF4: return b <= 0x8F;
        default: return true;
    }
}

void high_byte(StreamInterpreter* in, uint8_t b) {
    if (in->utf8_have > 0) {
        if (continues_utf8(in->utf8_bytes[0], in->utf8_have, b)) {
            in->utf8_bytes[in->utf8_have++] = b;
            if (in->utf8_have == in->utf8_need) {
                const uint8_t* u = in->utf8_bytes;
                char32_t ch = in->utf8_need == 2 ? (u[0] & 0x1F) : in->utf8_need == 3 ? (u[0] & 0x0F) : (u[0] & 0x07);
                for (int i = 1; i < in->utf8_need; ++i) ch = (ch << 6) | (u[i] & 0x3F);
                in->utf8_have = 0;
                print_char(in, ch);
            }
            return;
        }
        flush_utf8(in);
    }
    const int need = utf8_length(b);
    if (need == 0) {
        print_char(in, b);
        return;
    }
    in->utf8_bytes[0] = b;
    in->utf8_have = 1;
    in->utf8_need = need;
}

// -------------------------------------------------------- ground state

void control_byte(StreamInterpreter* in, uint8_t b) {
    switch (b) {
        case '\r': in->x = in->margin; return;
        case '\n': line_feed(in); return;
        case '\f': form_feed(in); return;
        case '\t': horizontal_tab(in); return;
        case '\b': back_space(in); return;
        default: break;
    }
    if (in->dialect != Dialect::epson) return;
    switch (b) {
        case 0x0E: in->epson_line_wide = true; break;   // SO
        case 0x14: in->epson_line_wide = false; break;  // DC4
        case 0x0F: in->epson_condensed = true; break;   // SI
        case 0x12: in->epson_condensed = false; break;  // DC2
        default: return;
    }
    set_epson_pitch(in);
}

void ground_byte(StreamInterpreter* in, uint8_t b) {
    if (b >= 0x80) {
        high_byte(in, b);
        return;
    }
    flush_utf8(in);
    if (b == kEsc) {
        in->state = ParseState::escape;
    } else if (is_printable(b)) {
        print_char(in, b);
    } else {
        control_byte(in, b);
    }
}

// ----------------------------------------------------------------- PCL

void pcl_reset(StreamInterpreter* in) {
    end_page(in);
    reset_attributes(in, 10);
    in->x = 0;
}

void pcl_two_character(StreamInterpreter* in, uint8_t b) {
    if (b == 'E') pcl_reset(in);
    if (b == '9') in->margin = 0;  // clear the horizontal margins
}

void start_value(StreamInterpreter* in) {
    in->value = 0;
    in->value_scale = 0.1;
    in->value_negative = false;
    in->value_has_digits = false;
    in->value_in_fraction = false;
}

double value_of(const StreamInterpreter* in) { return in->value_negative ? -in->value : in->value; }

// What the printer does with one value and its letter (upper case).
void pcl_command(StreamInterpreter* in, uint8_t letter) {
    const double v = value_of(in);
    const uint8_t p = in->pcl_parameter, g = in->pcl_group_char;
    if (p == '(' && g == 's') {
        if (letter == 'H' && v >= kMinPitch && v <= kMaxPitch) in->pitch = v;
        if (letter == 'B') in->weight_bold = v > 0;
    } else if (p == '&' && g == 'a' && letter == 'L') {
        set_left_margin(in, v);
    } else if (p == '&' && g == 'l' && letter == 'H') {
        end_page(in);  // eject, or a paper source, which ejects too
        in->x = in->margin;
    } else if (p == '&' && g == 'd') {
        if (letter == 'D') in->underline = true;
        if (letter == '@') in->underline = false;
    }
}

// The count that a data letter announces, never negative.
uint64_t data_count(const StreamInterpreter* in) {
    double v = value_of(in);
    if (v <= 0) return 0;
    return v >= 1e12 ? static_cast<uint64_t>(1e12) : static_cast<uint64_t>(v);
}

// A letter closes one value: lower case to go on, upper case to end.
void pcl_letter(StreamInterpreter* in, uint8_t b) {
    const bool more = b >= 0x60;
    const uint8_t letter = more ? static_cast<uint8_t>(b - 0x20) : b;
    pcl_command(in, letter);
    const uint64_t count = data_count(in);
    start_value(in);
    ParseState next = more ? ParseState::pcl_value : ParseState::ground;
    if (letter == 'W' && count > 0) {
        in->data_left = count;
        in->after_data = next;
        next = ParseState::data;
    } else if (letter == 'X' && in->pcl_parameter == '&' && in->pcl_group_char == 'p' && count > 0) {
        in->data_left = count;
        in->after_data = next;
        next = ParseState::transparent;
    }
    in->state = next;
}

bool is_value_char(uint8_t b) { return (b >= '0' && b <= '9') || b == '.' || b == '+' || b == '-'; }

// A byte that doesn't fit the sequence: the sequence ends, and a control
// byte still does its work.
void broken_sequence(StreamInterpreter* in, uint8_t b) {
    in->state = ParseState::ground;
    if (b < 0x20) ground_byte(in, b);
}

void pcl_value_byte(StreamInterpreter* in, uint8_t b) {
    if (b >= '0' && b <= '9') {
        const int digit = b - '0';
        if (in->value_in_fraction) {
            if (in->value_scale > 1e-9) in->value += digit * in->value_scale;
            in->value_scale /= 10;
        } else if (in->value < 1e15) {
            in->value = in->value * 10 + digit;
        }
        in->value_has_digits = true;
    } else if (b == '.') {
        in->value_in_fraction = true;
    } else if ((b == '+' || b == '-') && !in->value_has_digits && !in->value_in_fraction) {
        in->value_negative = b == '-';
    } else if ((b >= 0x40 && b <= 0x5E) || (b >= 0x60 && b <= 0x7E)) {
        pcl_letter(in, b);
    } else {
        broken_sequence(in, b);
    }
}

void pcl_group_byte(StreamInterpreter* in, uint8_t b) {
    start_value(in);
    in->state = ParseState::pcl_value;
    if (b >= 0x60 && b <= 0x7E) {
        in->pcl_group_char = b;
    } else if (is_value_char(b) || (b >= 0x40 && b <= 0x5E)) {
        pcl_value_byte(in, b);
    } else {
        broken_sequence(in, b);
    }
}

// --------------------------------------------------------------- Epson

// Argument bytes of each Epson code, by its character; kList: a list closed
// by 0x00 (after the channel byte, for "b"); kLengthData: two length bytes,
// then that many data bytes (times the graphics unit); kGraphics: a mode
// byte, then like kLengthData; kNamedData (the codes of "(": ESC ( c nL nH
// and data): the code's own letter, then like kLengthData.
constexpr int8_t kList = -1;
constexpr int8_t kLengthData = -2;
constexpr int8_t kGraphics = -3;
constexpr int8_t kNamedData = -4;

int8_t epson_arguments(uint8_t code) {
    switch (code) {
        case 'D': case 'B': case 'b': return kList;
        case 'K': case 'L': case 'Y': case 'Z': return kLengthData;
        case '(': return kNamedData;
        case '*': case '^': return kGraphics;
        case '.': return 6;  // raster graphics: its data is not skipped
        case ':': case '&': case 'X': return 3;
        case '$': case '\\': case '?': case 'e': case 'f': case 'c': return 2;
        case '-': case 'W': case '!': case 'C': case '3': case 'A': case 'J': case 'l': case 'Q':
        case 'x': case 'k': case 'S': case 'w': case 'p': case 'N': case 'a': case 'q': case 'j':
        case 'U': case 'R': case 't': case 'r': case 'I': case 'i': case 's': case '/': case '%':
        case ' ': case '+': case 'm':
            return 1;
        default: return 0;
    }
}

bool epson_flag(uint8_t arg) { return (arg & 1) != 0; }  // 1 or '1' on, 0 or '0' off

void epson_reset(StreamInterpreter* in) {
    reset_attributes(in, 10);
    set_epson_pitch(in);
}

void epson_command(StreamInterpreter* in, uint8_t code, uint8_t arg) {
    switch (code) {
        case '@': epson_reset(in); return;
        case 'E': in->weight_bold = true; return;
        case 'F': in->weight_bold = false; return;
        case 'G': in->double_strike = true; return;
        case 'H': in->double_strike = false; return;
        case '-': in->underline = epson_flag(arg); return;
        case 'W': in->epson_wide = epson_flag(arg); break;
        case 'M': in->epson_base_pitch = 12; break;
        case 'P': in->epson_base_pitch = 10; break;
        case 'g': in->epson_base_pitch = 15; break;
        case 0x0E: in->epson_line_wide = true; break;
        case 0x0F: in->epson_condensed = true; break;
        case 'l': set_left_margin(in, arg); return;
        case '!':
            in->epson_base_pitch = (arg & 0x01) ? 12 : 10;
            in->epson_condensed = (arg & 0x04) != 0;
            in->weight_bold = (arg & 0x08) != 0;
            in->double_strike = (arg & 0x10) != 0;
            in->epson_wide = (arg & 0x20) != 0;
            in->underline = (arg & 0x80) != 0;
            break;
        default: return;
    }
    set_epson_pitch(in);
}

void epson_code_byte(StreamInterpreter* in, uint8_t b) {
    if (b == 0x0E || b == 0x0F) {  // ESC SO, ESC SI: as SO and SI
        epson_command(in, b, 0);
        in->state = ParseState::ground;
        return;
    }
    if (b < 0x20 || b > 0x7E) {
        broken_sequence(in, b);
        return;
    }
    in->epson_code = b;
    const int8_t args = epson_arguments(b);
    if (args == 0) {
        epson_command(in, b, 0);
        in->state = ParseState::ground;
    } else if (args == kList) {
        in->data_left = b == 'b' ? 1 : 0;  // the channel byte, which may be 0
        in->state = ParseState::epson_list;
    } else if (args == kLengthData || args == kGraphics || args == kNamedData) {
        in->epson_data_unit = 1;
        in->data_left = 2;  // the two length bytes
        in->state = args == kLengthData ? ParseState::epson_length : ParseState::epson_args;
    } else {
        in->epson_args_total = args;
        in->epson_args_left = args;
        in->state = ParseState::epson_args;
    }
}

void epson_args_byte(StreamInterpreter* in, uint8_t b) {
    const int8_t kind = epson_arguments(in->epson_code);
    if (kind == kNamedData) {  // the letter; the two length bytes follow
        in->state = ParseState::epson_length;
        return;
    }
    if (kind == kGraphics) {
        // The mode byte: 24-pin modes (32 and up) send 3 bytes per column,
        // and 9-pin graphics ("^") 2.
        in->epson_data_unit = in->epson_code == '^' ? 2 : b >= 32 ? 3 : 1;
        in->state = ParseState::epson_length;
        in->data_left = 2;
        return;
    }
    const bool first = in->epson_args_left == in->epson_args_total;
    if (first) in->epson_first_arg = b;
    // ESC "C" 0 n gives the page length in inches: one byte more.
    if (first && in->epson_code == 'C' && b == 0) ++in->epson_args_left;
    if (--in->epson_args_left > 0) return;
    epson_command(in, in->epson_code, in->epson_first_arg);
    in->state = ParseState::ground;
}

void epson_length_byte(StreamInterpreter* in, uint8_t b) {
    if (in->data_left == 2) {
        in->epson_length_low = b;
        in->data_left = 1;
        return;
    }
    const uint64_t length = in->epson_length_low + 256u * b;
    in->data_left = length * static_cast<uint64_t>(in->epson_data_unit);
    in->after_data = ParseState::ground;
    in->state = in->data_left > 0 ? ParseState::data : ParseState::ground;
}

// --------------------------------------------------------------- escape

void escape_byte(StreamInterpreter* in, uint8_t b) {
    if (in->dialect == Dialect::unknown && b >= 0x21 && b <= 0x7E)
        in->dialect = b == '@' ? Dialect::epson : Dialect::pcl;
    if (in->dialect == Dialect::epson) {
        epson_code_byte(in, b);
        return;
    }
    if (b >= 0x21 && b <= 0x2F) {
        in->pcl_parameter = b;
        in->pcl_group_char = 0;
        in->state = ParseState::pcl_group;
    } else if (b >= 0x30 && b <= 0x7E) {
        in->state = ParseState::ground;
        pcl_two_character(in, b);
    } else {
        // Not a code: the ESC is dropped and the byte does what it does.
        in->state = ParseState::ground;
        ground_byte(in, b);
    }
}

void feed_byte(StreamInterpreter* in, uint8_t b) {
    switch (in->state) {
        case ParseState::ground: ground_byte(in, b); return;
        case ParseState::escape: escape_byte(in, b); return;
        case ParseState::pcl_group: pcl_group_byte(in, b); return;
        case ParseState::pcl_value: pcl_value_byte(in, b); return;
        case ParseState::data:
            if (--in->data_left == 0) in->state = in->after_data;
            return;
        case ParseState::transparent:
            if (b >= 0x20) print_char(in, b);
            if (--in->data_left == 0) in->state = in->after_data;
            return;
        case ParseState::epson_args: epson_args_byte(in, b); return;
        case ParseState::epson_length: epson_length_byte(in, b); return;
        case ParseState::epson_list:
            if (in->data_left > 0) {
                --in->data_left;
            } else if (b == 0) {
                in->state = ParseState::ground;
            }
            return;
    }
}

}  // namespace

void append_utf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_of_bytes(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t first = static_cast<uint8_t>(bytes[i]);
        const int length = first < 0x80 ? 1 : utf8_length(first);
        int have = 1;
        while (have < length && i + have < bytes.size() &&
               continues_utf8(first, have, static_cast<uint8_t>(bytes[i + have])))
            ++have;
        if (length != 0 && have == length) {
            out.append(bytes, i, static_cast<size_t>(length));
            i += static_cast<size_t>(length);
        } else {
            append_utf8(first, &out);  // its Latin-1 character
            ++i;
        }
    }
    return out;
}

PaperGeometry paper_geometry(Paper paper) {
    if (paper == Paper::a4) return PaperGeometry{210 / 25.4, 297 / 25.4, 64};
    return PaperGeometry{8.5, 11, 60};
}

void interpreter_start(StreamInterpreter* in, Paper paper, PageModel* out) {
    *in = StreamInterpreter{};
    in->paper = paper_geometry(paper);
    in->out = out;
    in->dialect = Dialect::unknown;
    in->state = ParseState::ground;
    in->last_row = -1;
    reset_attributes(in, kStartPitch);
}

void interpreter_feed(StreamInterpreter* in, const uint8_t* bytes, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t b = bytes[i];
        if (in->state != ParseState::ground || !is_printable(b) || in->utf8_have != 0) {
            // Whatever this byte does (it may print the bytes of a cut UTF-8
            // sequence, then move), the next character is placed afresh.
            feed_byte(in, b);
            in->run_open = false;
            ++i;
            continue;
        }
        // The common case: printable ASCII right after another character,
        // which it only adds to the run of, as far as the line and the page
        // have room.  The position grows one cell at a time, as it does
        // character by character.
        const double width = 1.0 / in->pitch;
        size_t count = 0;
        if (in->run_open) {
            const size_t room = std::min(size - i, kMaxPageCells - in->page.wide.size());
            double x = in->x;
            while (count < room && is_printable(bytes[i + count]) && x + width <= kMaxLineWidth) {
                x += width;
                ++count;
            }
            in->page.wide.insert(in->page.wide.end(), bytes + i, bytes + i + count);
            in->page.runs.back().count += static_cast<uint32_t>(count);
            in->x = x;
            in->last_end = x;
        }
        if (count == 0) {
            print_char(in, b);
            count = 1;
        }
        i += count;
    }
}

void interpreter_finish(StreamInterpreter* in) {
    flush_utf8(in);
    end_page(in);
}

PageModel interpret_stream(const uint8_t* bytes, size_t size, Paper paper) {
    PageModel model;
    StreamInterpreter in;
    interpreter_start(&in, paper, &model);
    interpreter_feed(&in, bytes, size);
    interpreter_finish(&in);
    return model;
}
