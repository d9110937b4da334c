// kep-pdf: the stream interpreter that turns the bytes of a kep print
// stream into pages of positioned text, the reader of kep's reports over
// those pages, and the back end that draws them into a PDF and page images.
// Nothing here depends on kep's own program-wide records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// ------------------------------------------------------------- the printer

enum class Paper : uint8_t { letter, a4 };

// The printer's page, in inches.  Text lines run from the top margin at 6
// lines per inch; after text_lines of them the printer breaks the page by
// itself.  Horizontal positions count from the logical page's left edge,
// kLogicalLeft in from the paper's.
struct PaperGeometry {
    double width;    // of the paper
    double height;
    int text_lines;  // 60 on Letter, 64 on A4
};

constexpr double kLogicalLeft = 0.25;  // paper edge to the logical page
constexpr double kTopMargin = 0.5;     // paper top to the top of the first line
constexpr double kLinesPerInch = 6.0;
constexpr double kStartPitch = 16.67;  // before any code: 132 columns fit the paper
constexpr double kMinPitch = 0.1;      // pitch codes outside these are ignored
constexpr double kMaxPitch = 576.0;
// Inches a line can reach; cells further right are dropped.  The widest
// line kep prints is a page header whose title is a path of 4,095
// characters in large print: 819 inches.
constexpr double kMaxLineWidth = 1024.0;
// Cells a page keeps: 64 lines of 1024 inches at 32 characters an inch.
// More (an overprinted line overprinted again and again, or lines of very
// small print) are left out and counted, so that no input can make a page
// grow without bound.
constexpr size_t kMaxPageCells = 1 << 21;

PaperGeometry paper_geometry(Paper paper);

// ---------------------------------------------------------- the page model

// Characters in cells of one pitch, side by side on one line.
struct TextRun {
    int32_t row;       // line on the page, 0 the first below the top margin
    double x;          // inches from the logical page's left edge to the first cell
    double margin;     // the left margin in force when the run was printed, inches
    double pitch;      // characters per inch: a cell is 1 / pitch inches wide
    bool bold;         // bold weight, or printed twice (double strike)
    bool underline;
    uint32_t first;    // index of the first character of the page's (page_char)
    uint32_t count;    // characters, one cell each
};

// The characters of all runs are held in one of two ways.  While a page is
// built, and on a kept page that holds a character above U+00FF, they are
// code points in wide.  A kept page of none but Latin-1 characters, which
// every page of a kep listing of 8-bit text is, holds them a byte each in
// narrow (wide empty): a quarter of the memory.  A kept page has at least
// one character, so an empty narrow means the characters are in wide.
struct RenderPage {
    std::vector<TextRun> runs;     // by row, then from left to right
    std::vector<char32_t> wide;
    std::vector<uint8_t> narrow;
};

// The page's i-th character and the number of its characters.
inline char32_t page_char(const RenderPage& page, size_t i) {
    return page.narrow.empty() ? page.wide[i] : page.narrow[i];
}
inline size_t page_char_count(const RenderPage& page) {
    return page.narrow.empty() ? page.wide.size() : page.narrow.size();
}

struct PageModel {
    std::vector<RenderPage> pages;  // only pages that something was printed on
    // Inches from the logical page's left edge to the right end of the
    // widest inked cell (not a blank, or underlined) of any page.
    double widest = 0;
    size_t cells_left_out = 0;       // past kMaxPageCells of their page
    size_t cells_past_line_end = 0;  // past kMaxLineWidth of their line
};

// A character as UTF-8, added to the end of out.
void append_utf8(char32_t c, std::string* out);
// Bytes as UTF-8 text, read as the stream's text is: each valid UTF-8
// sequence as it stands, every other byte as its Latin-1 character.
std::string utf8_of_bytes(const std::string& bytes);

// ------------------------------------------------------ stream interpreter

enum class Dialect : uint8_t {
    unknown,  // no escape sequence yet: plain text
    pcl,
    epson,    // decided by the first escape sequence: ESC "@" is the Epson reset
};

enum class ParseState : uint8_t {
    ground,
    escape,        // after ESC
    pcl_group,     // after ESC and a parameter character
    pcl_value,     // in the values of a parameterised sequence
    data,          // skipping the data bytes that a code announced
    transparent,   // printing the bytes of PCL transparent print data
    epson_args,    // reading the argument bytes of an Epson code
    epson_length,  // reading the two length bytes of an Epson code with data
    epson_list,    // skipping an Epson list that ends with a 0x00 byte
};

// One cell as it was printed: where a page was overprinted, its cells are
// sorted and merged before they become runs again.
struct PlacedCell {
    int32_t row;
    double x;
    double margin;
    double pitch;
    char32_t ch;
    bool bold;
    bool underline;
};

// The whole state of the printer between two bytes: feeding a stream in
// pieces of any size gives the same pages as feeding it at once.
struct StreamInterpreter {
    PaperGeometry paper;
    PageModel* out;
    Dialect dialect;
    ParseState state;

    // Parameterised PCL sequence: ESC, parameter, group, value, letter.
    uint8_t pcl_parameter;
    uint8_t pcl_group_char;
    bool value_negative;
    bool value_has_digits;
    bool value_in_fraction;
    double value;
    double value_scale;            // place of the next fraction digit
    ParseState after_data;         // where a run of data bytes returns to
    uint64_t data_left;            // data bytes still to skip or print

    // Epson code with arguments.
    uint8_t epson_code;
    int epson_args_total;
    int epson_args_left;
    uint8_t epson_first_arg;
    uint8_t epson_length_low;
    int epson_data_unit;           // data bytes per column of a graphics code

    // A UTF-8 sequence being gathered.
    uint8_t utf8_bytes[4];
    int utf8_have;
    int utf8_need;

    // The print position and the print attributes.
    double x;                      // inches from the logical page's left edge
    int32_t row;
    double margin;
    double pitch;                  // PCL: of the primary font
    bool weight_bold;              // PCL stroke weight above 0; Epson emphasized
    bool double_strike;            // Epson ESC G
    bool underline;
    bool epson_condensed;
    bool epson_wide;               // ESC W: until cancelled
    bool epson_line_wide;          // SO: to the end of the line
    double epson_base_pitch;       // 10, 12 or 15

    // The current page: runs as the characters come, in the order printed.
    RenderPage page;
    bool overprinted;              // a character went left of one before it, or up
    // The last run ends where the next character goes, with the attributes
    // in force: a printable character only extends it.  Any other byte
    // clears it.
    bool run_open;
    int32_t last_row;              // of the last character printed
    double last_end;               // its right edge
    std::vector<PlacedCell> cells;  // room for sorting an overprinted page
};

void interpreter_start(StreamInterpreter* in, Paper paper, PageModel* out);
void interpreter_feed(StreamInterpreter* in, const uint8_t* bytes, size_t size);
// Ends the stream: an unfinished UTF-8 sequence prints as Latin-1, and the
// last page is kept if anything was printed on it.
void interpreter_finish(StreamInterpreter* in);
// The three above at once.
PageModel interpret_stream(const uint8_t* bytes, size_t size, Paper paper);

// ---------------------------------------------------------- report reader

// A place that links and outline entries lead to: the first line of a
// listing page's header.
struct Destination {
    int page;   // index into PageModel::pages
    int row;
};

struct OutlineEntry {
    std::string title;  // UTF-8
    int level;          // 0 a module, 1 a procedure under the module before it
    int destination;    // index into Navigation::destinations; -1: none
};

// A clickable area on one line of a page: from the left edge of one cell
// to the right edge of another.
struct LinkArea {
    int page;
    int row;
    double x0;          // inches from the logical page's left edge
    double x1;
    int destination;
};

struct Navigation {
    std::vector<Destination> destinations;
    std::vector<OutlineEntry> outline;
    std::vector<LinkArea> links;
};

// Finds the table of contents, the four maps and the listing's page headers
// on the pages, and from them the outline and the links.  A link or an
// entry whose page can't be told for certain is left out.
Navigation read_reports(const PageModel& model);

// ---------------------------------------------------------------- drawing

struct DrawSettings {
    Paper paper;
    bool actual_size;  // print at the printer's size and clip as it does
};

// How pages are placed on the paper: scaled down evenly, when the widest
// line would run past the paper, so that nothing is cut.
struct PageLayout {
    double width_points;
    double height_points;
    double scale;       // 1 at the printer's size
    bool clip;          // to the logical page, as the printer does
};

PageLayout page_layout(const PageModel& model, const DrawSettings& settings);

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct _cairo_scaled_font cairo_scaled_font_t;

// A monospaced face with the glyph of each character looked up once.
struct FontFace {
    cairo_font_face_t* face;
    cairo_scaled_font_t* lookup;   // at size 1, for the glyph look-ups
    double advance;                // of one character, in ems
    uint32_t byte_glyphs[256];     // glyph of each code point below 256; kNoGlyph: not looked up yet
    std::unordered_map<char32_t, uint32_t> other_glyphs;  // of the code points from 256 on that were met
};

constexpr uint32_t kNoGlyph = 0xFFFFFFFFu;

typedef struct _FcFontSet FcFontSet;
typedef struct _FcPattern FcPattern;
typedef struct _FcCharSet FcCharSet;

// The glyph that another face gives a character the listing's face lacks.
struct FallbackGlyph {
    int face;        // in RenderFonts::fallback_faces; kNoFallback: no face draws it
    uint32_t glyph;
    double advance;  // of the glyph, in ems
};

constexpr int kNoFallback = -1;

// What fontconfig offers for one weight, best first, for the characters
// that the listing's face lacks: asked for when the first of them is met,
// and each of its fonts opened when it is first needed.
struct FallbackFonts {
    bool asked;
    FcPattern* wanted;        // what they were ranked for
    FcFontSet* candidates;    // null: none
    std::vector<int> usable;  // the candidates that may give glyphs, best first
    FcCharSet* coverage;      // every character that one of those has; null: none
    std::vector<int> faces;   // for each candidate: its face, kNotOpened, or kNoFallback when it can't be used
    std::unordered_map<char32_t, FallbackGlyph> glyphs;  // of the characters met that a font draws
    std::vector<bool> none;  // the characters met that no font draws, one bit for each character there is
};

constexpr int kNotOpened = -2;

struct RenderFonts {
    FontFace regular;
    FontFace bold;  // the regular face again when there is no bold one
    FallbackFonts regular_fallback;
    FallbackFonts bold_fallback;
    std::vector<FontFace> fallback_faces;
};

// Finds "Nimbus Mono PS", else "DejaVu Sans Mono", through fontconfig.
// False when neither is installed.
bool load_fonts(RenderFonts* fonts);
void release_fonts(RenderFonts* fonts);
// The glyph of a character; 0 when the face has none.
uint32_t glyph_of(FontFace* face, char32_t ch);
// For a character that the regular or bold face lacks: the first font
// that draws it (a glyph with ink) among the scalable fonts, not colour
// ones, that fontconfig ranks for a monospaced face of that weight;
// kNoFallback for control characters, spaces and format characters, and
// where no such font draws it, so that its cell stays blank.
FallbackGlyph fallback_glyph(RenderFonts* fonts, bool bold, char32_t ch);

// Called after each page is drawn, with the pages done and the total.
typedef void (*ProgressCallback)(int done, int total);

struct OutputResult {
    bool ok;
    std::string file;    // when not ok: the file that failed; empty: the PDF
    int error_number;    // errno of the failure, or 0
    std::string detail;  // what cairo said, when there is no errno
    bool no_memory;      // memory ran out
};

// The PDF: every page, the outline, the links; written to the descriptor.
OutputResult write_pdf(const PageModel& model, const Navigation& navigation, const DrawSettings& settings,
                       RenderFonts* fonts, int fd, const std::string& title, ProgressCallback progress);
// The name of the image of page index (from 0): PREFIX-0001.png for the first.
std::string png_page_name(const std::string& prefix, int index);
// No file has this name: a file made under it is this run's own.
bool name_is_free(const char* path);
// Removes a file this run made, not one that was there before (which the
// writing may have emptied, or never reached): a plain file with one
// name.  Safe in a signal handler.
void remove_made_file(const char* path);
// Told of an image that the run makes (no file had its name): with its
// name and -1 before its file is made, with the descriptor it is written by
// once it is open, and with a null name once its last byte is written or
// it is removed.
typedef void (*ImageWatch)(const char* name, int fd);
// Each page as PREFIX-0001.png, PREFIX-0002.png, ... at dpi dots per inch;
// an empty model gives one blank page.
OutputResult write_png_pages(const PageModel& model, const DrawSettings& settings, RenderFonts* fonts,
                             const std::string& prefix, int dpi, ProgressCallback progress, ImageWatch watch);

// ------------------------------------------------------------ the program

struct PdfOptions {
    std::string input;        // empty: standard input
    std::string output;       // empty: standard output
    std::string png_prefix;   // empty: no page images
    int dpi = 100;
    Paper paper = Paper::letter;
    bool actual_size = false;
    bool help = false;
    bool version = false;
};

constexpr int kMinDpi = 36;
constexpr int kMaxDpi = 600;

// Reads the command line.  False with what is wrong, for a message, when
// it is wrong.
bool parse_pdf_options(int argc, char** argv, PdfOptions* options, std::string* message);
extern const char kPdfUsage[];
extern const char kPdfHelp[];
extern const char kPdfVersion[];

// The whole program; returns the exit status.  Memory that can't be had,
// by kep-pdf or by cairo, ends it with "kep-pdf: out of memory" and
// status 1.
int render_main(int argc, char** argv);
