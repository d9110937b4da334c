// The back end: one drawing function over the page model, used for the PDF
// surface and for the page images alike, and the PDF's outline and links.
//
// cairo's PDF links need care: a link given by page number comes out
// without a destination, and links outside any structure element damage
// the file.  So every place a link leads to is a named destination, and
// all of them, with the links, stand inside one document-level structure
// element.  cairo takes the positions of both in points of the page, not
// in user space.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include "descriptor_io.h"
#include "render.h"

namespace {

constexpr double kPoints = 72;             // per inch
constexpr double kBaselineInLine = 0.75;   // of the line height, below the line's top
constexpr double kUnderlineOffset = 0.08;  // ems below the baseline
constexpr double kUnderlineThickness = 0.05;

double font_size(const FontFace& face, double pitch) { return kPoints / pitch / face.advance; }

// Positions on the paper at the printer's size, in points from its top
// left corner.
double points_x(double x_inches) { return kPoints * (kLogicalLeft + x_inches); }
double points_row_top(int row) { return kPoints * (kTopMargin + row / kLinesPerInch); }
double points_baseline(int row) { return kPoints * (kTopMargin + (row + kBaselineInLine) / kLinesPerInch); }

// The glyphs of one face and pitch on a page, drawn in one call: the body
// print, the large print and the bold print of a page are a few batches.
// Their arrays are kept from page to page.
struct GlyphBatch {
    bool bold;
    double pitch;
    int face;          // kOwnFace, or the fallback face of the glyphs that the own face lacks
    double narrowing;  // of the glyphs across, so that a wide one keeps to its cell; 1 for the own face
    std::vector<cairo_glyph_t> glyphs;
};

constexpr int kOwnFace = kNoFallback;

struct PageBatches {
    // In order of the first run of each kind; a deque, so that a batch
    // stays where it is while others are added.
    std::deque<GlyphBatch> batches;
    size_t used = 0;
    // Where the page's batch of each face and pitch stands in batches: a
    // page may change its pitch at every character.
    std::map<std::tuple<bool, double, int, double>, size_t> place;
};

GlyphBatch* batch_for(PageBatches* all, bool bold, double pitch, int face, double narrowing) {
    const auto [at, added] = all->place.emplace(std::make_tuple(bold, pitch, face, narrowing), all->used);
    if (!added) return &all->batches[at->second];
    if (all->used == all->batches.size()) all->batches.emplace_back();
    GlyphBatch* batch = &all->batches[all->used++];
    batch->bold = bold;
    batch->pitch = pitch;
    batch->face = face;
    batch->narrowing = narrowing;
    batch->glyphs.clear();
    return batch;
}

// A character that the own face lacks, from the face that has it, into
// the batch of that face: at the own face's size, centred in its cell, and
// narrowed to the cell where it is wider (a CJK character is nearly two
// cells wide).
void add_fallback_glyph(const FallbackGlyph& fallback, const TextRun& run, const FontFace& own, double scale,
                        double cell_left, double baseline, PageBatches* all) {
    const double narrowing = fallback.advance > own.advance ? own.advance / fallback.advance : 1;
    const double offset = font_size(own, run.pitch) * (own.advance - fallback.advance * narrowing) / 2;
    batch_for(all, run.bold, run.pitch, fallback.face, narrowing)
        ->glyphs.push_back(cairo_glyph_t{fallback.glyph, scale * (cell_left + offset), baseline});
}

// Blanks at either end of a run need no glyphs; those between words do, or
// the PDF would spend more on moving across them.
void add_run_glyphs(const RenderPage& page, const TextRun& run, double scale, RenderFonts* fonts,
                    PageBatches* all) {
    FontFace* face = run.bold ? &fonts->bold : &fonts->regular;
    std::vector<cairo_glyph_t>* glyphs = &batch_for(all, run.bold, run.pitch, kOwnFace, 1)->glyphs;
    const double cell = kPoints / run.pitch;
    const double left = points_x(run.x);
    const double baseline = scale * points_baseline(run.row);
    const auto char_at = [&page, &run](uint32_t k) { return page_char(page, run.first + k); };
    uint32_t begin = 0, end = run.count;
    while (begin < end && char_at(begin) == U' ') ++begin;
    while (end > begin && char_at(end - 1) == U' ') --end;
    for (uint32_t k = begin; k < end; ++k) {
        const char32_t ch = char_at(k);
        const uint32_t cached = ch < 256 ? face->byte_glyphs[ch] : kNoGlyph;
        const uint32_t index = cached != kNoGlyph ? cached : glyph_of(face, ch);
        if (index != 0) {
            glyphs->push_back(cairo_glyph_t{index, scale * (left + k * cell), baseline});
            continue;
        }
        const FallbackGlyph fallback = fallback_glyph(fonts, run.bold, ch);
        if (fallback.face != kNoFallback)
            add_fallback_glyph(fallback, run, *face, scale, left + k * cell, baseline, all);
    }
}

// On a page image, cairo keeps a mask of each glyph it shows, as large as
// the glyph, and counts them, not their bytes: at the lowest pitches a
// glyph is thousands of pixels tall, and a few hundred of them took
// gigabytes.  Glyphs of this many pixels to the em or more are filled as
// outlines instead.  A listing's largest print, 5 characters an inch, is
// 200 pixels at the highest resolution.  The glyphs of a fallback face can
// be many thousands (CJK text), so theirs are masked only up to a quarter
// of that size: a page image of every CJK character at 4 characters an
// inch and 600 dpi took 1.3 GB with the limit of the own face, 0.2 GB
// with this one.
constexpr double kMaskedEmPixelsMax = 256;
constexpr double kMaskedFallbackEmPixelsMax = 64;

bool fill_as_outlines(cairo_t* cr, double em_pixels_max) {
    if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    cairo_matrix_t font;
    cairo_get_font_matrix(cr, &font);
    double dx = font.xy, dy = font.yy;  // the em, upright
    cairo_user_to_device_distance(cr, &dx, &dy);
    return std::hypot(dx, dy) >= em_pixels_max;
}

void draw_batches(cairo_t* cr, const RenderPage& page, double scale, RenderFonts* fonts, PageBatches* all) {
    all->used = 0;
    all->place.clear();
    for (const TextRun& run : page.runs) add_run_glyphs(page, run, scale, fonts, all);
    for (size_t i = 0; i < all->used; ++i) {
        const GlyphBatch& batch = all->batches[i];
        if (batch.glyphs.empty()) continue;
        const FontFace& own = batch.bold ? fonts->bold : fonts->regular;
        const double size = scale * font_size(own, batch.pitch);
        if (batch.face == kOwnFace) {
            cairo_set_font_face(cr, own.face);
            cairo_set_font_size(cr, size);
        } else {
            cairo_set_font_face(cr, fonts->fallback_faces[batch.face].face);
            cairo_matrix_t matrix;
            cairo_matrix_init_scale(&matrix, size * batch.narrowing, size);
            cairo_set_font_matrix(cr, &matrix);
        }
        if (fill_as_outlines(cr, batch.face == kOwnFace ? kMaskedEmPixelsMax : kMaskedFallbackEmPixelsMax)) {
            cairo_new_path(cr);
            cairo_glyph_path(cr, batch.glyphs.data(), static_cast<int>(batch.glyphs.size()));
            cairo_fill(cr);
        } else {
            cairo_show_glyphs(cr, batch.glyphs.data(), static_cast<int>(batch.glyphs.size()));
        }
    }
}

void draw_underlines(cairo_t* cr, const RenderPage& page, double scale, const RenderFonts& fonts) {
    bool any = false;
    for (const TextRun& run : page.runs) {
        if (!run.underline) continue;
        const double size = font_size(run.bold ? fonts.bold : fonts.regular, run.pitch);
        const double baseline = points_baseline(run.row);
        cairo_rectangle(cr, scale * points_x(run.x), scale * (baseline + kUnderlineOffset * size),
                        scale * (kPoints * run.count / run.pitch), scale * (kUnderlineThickness * size));
        any = true;
    }
    if (any) cairo_fill(cr);
}

// Gathers cairo's output, which comes in small pieces, and writes it to a
// descriptor in large blocks, keeping the first error.  Its buffer is had
// before cairo starts: nothing in cairo's callback allocates (or throws).
struct Sink {
    int fd;
    int error;
    std::vector<unsigned char> buffer;  // kSinkBlock bytes
    size_t used;
};

constexpr size_t kSinkBlock = 1 << 16;

bool sink_write(Sink* sink, const unsigned char* data, size_t length) {
    if (sink->error == 0 && !write_whole(sink->fd, data, length)) sink->error = errno;
    return sink->error == 0;
}

bool flush_sink(Sink* sink) {
    const size_t used = sink->used;
    sink->used = 0;
    return sink_write(sink, sink->buffer.data(), used);
}

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
    Sink* sink = static_cast<Sink*>(closure);
    if (sink->error != 0) return CAIRO_STATUS_WRITE_ERROR;
    if (length > kSinkBlock - sink->used && !flush_sink(sink)) return CAIRO_STATUS_WRITE_ERROR;
    if (length >= kSinkBlock) return sink_write(sink, data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    std::memcpy(sink->buffer.data() + sink->used, data, length);
    sink->used += length;
    return CAIRO_STATUS_SUCCESS;
}

std::string destination_name(int index) { return "d" + std::to_string(index); }

// The named destinations and the links of each page, by page.
struct PageTags {
    std::vector<std::vector<int>> destinations;
    std::vector<std::vector<int>> links;
};

PageTags tags_by_page(const Navigation& navigation, size_t pages) {
    PageTags tags{std::vector<std::vector<int>>(pages), std::vector<std::vector<int>>(pages)};
    for (size_t i = 0; i < navigation.destinations.size(); ++i)
        tags.destinations[navigation.destinations[i].page].push_back(static_cast<int>(i));
    for (size_t i = 0; i < navigation.links.size(); ++i)
        tags.links[navigation.links[i].page].push_back(static_cast<int>(i));
    return tags;
}

// The named destinations and the links of one page, after its drawing, in
// whole points of the page: every annotation writes its area as shorter
// numbers, and no area moves by more than half a point.  An area stays at
// least a point wide and high, so that a name keeps its link even where
// pages are scaled down to cells narrower than a point.
void tag_page(cairo_t* cr, const Navigation& navigation, const PageTags& tags, const PageLayout& layout, int page) {
    std::string attributes;
    for (int i : tags.destinations[page]) {
        const Destination& d = navigation.destinations[i];
        // A line above the header: its large print reaches above its line.
        const long y = std::lround(layout.scale * points_row_top(d.row > 0 ? d.row - 1 : 0));
        attributes = "name='" + destination_name(i) + "' x=0 y=" + std::to_string(y);
        cairo_tag_begin(cr, CAIRO_TAG_DEST, attributes.c_str());
        cairo_tag_end(cr, CAIRO_TAG_DEST);
    }
    for (int i : tags.links[page]) {
        const LinkArea& link = navigation.links[i];
        const long x0 = std::lround(layout.scale * points_x(link.x0));
        const long x1 = std::max(std::lround(layout.scale * points_x(link.x1)), x0 + 1);
        const long top = std::lround(layout.scale * points_row_top(link.row));
        const long bottom = std::max(std::lround(layout.scale * points_row_top(link.row + 1)), top + 1);
        attributes = "dest='" + destination_name(link.destination) + "' rect=[" + std::to_string(x0) + " " +
                     std::to_string(top) + " " + std::to_string(x1 - x0) + " " + std::to_string(bottom - top) + "]";
        cairo_tag_begin(cr, CAIRO_TAG_LINK, attributes.c_str());
        cairo_tag_end(cr, CAIRO_TAG_LINK);
    }
}

void add_outline(cairo_surface_t* surface, const Navigation& navigation) {
    int module = CAIRO_PDF_OUTLINE_ROOT;
    for (const OutlineEntry& entry : navigation.outline) {
        const std::string link =
            entry.destination >= 0 ? "dest='" + destination_name(entry.destination) + "'" : std::string();
        const int parent = entry.level == 0 ? CAIRO_PDF_OUTLINE_ROOT : module;
        const int id = cairo_pdf_surface_add_outline(surface, parent, entry.title.c_str(), link.c_str(),
                                                     static_cast<cairo_pdf_outline_flags_t>(0));
        if (entry.level == 0) module = id;
    }
}

OutputResult failed(const std::string& file, int error_number, cairo_status_t status) {
    return OutputResult{false, file, error_number, error_number != 0 ? "" : cairo_status_to_string(status),
                        error_number == 0 && status == CAIRO_STATUS_NO_MEMORY};
}

// Draws one page at the layout onto a context whose user space is points
// of the paper.  The layout's scale is applied to each position here, not
// by the context: cairo passes glyphs on untouched when its matrix is the
// identity, and transforms every one of them otherwise.
void draw_page(cairo_t* cr, const RenderPage& page, const PageLayout& layout, RenderFonts* fonts,
               PageBatches* batches) {
    const double scale = layout.scale;
    cairo_save(cr);
    if (layout.clip) {
        cairo_rectangle(cr, scale * kPoints * kLogicalLeft, 0,
                        scale * (layout.width_points - 2 * kPoints * kLogicalLeft), scale * layout.height_points);
        cairo_clip(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    draw_batches(cr, page, scale, fonts, batches);
    draw_underlines(cr, page, scale, *fonts);
    cairo_restore(cr);
}

}  // namespace

bool name_is_free(const char* path) {
    struct stat st;
    return ::lstat(path, &st) != 0 && errno == ENOENT;
}

void remove_made_file(const char* path) {
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) ::unlink(path);
}

PageLayout page_layout(const PageModel& model, const DrawSettings& settings) {
    const PaperGeometry paper = paper_geometry(settings.paper);
    PageLayout layout{kPoints * paper.width, kPoints * paper.height, 1, settings.actual_size};
    if (!settings.actual_size && kLogicalLeft + model.widest > paper.width)
        layout.scale = paper.width / (model.widest + 2 * kLogicalLeft);
    return layout;
}

OutputResult write_pdf(const PageModel& model, const Navigation& navigation, const DrawSettings& settings,
                       RenderFonts* fonts, int fd, const std::string& title, ProgressCallback progress) {
    const PageLayout layout = page_layout(model, settings);
    Sink sink{fd, 0, std::vector<unsigned char>(kSinkBlock), 0};
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(write_to_sink, &sink, layout.width_points, layout.height_points);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, kPdfVersion);
    // A file name is any bytes; the title must be UTF-8, or the surface fails.
    if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, utf8_of_bytes(title).c_str());
    cairo_t* cr = cairo_create(surface);
    const bool tagged = !navigation.links.empty() || !navigation.destinations.empty();
    if (tagged) cairo_tag_begin(cr, "Document", "");
    add_outline(surface, navigation);
    const int total = static_cast<int>(model.pages.size());
    const PageTags tags = tags_by_page(navigation, model.pages.size());
    PageBatches batches;
    for (int i = 0; i < total && cairo_status(cr) == CAIRO_STATUS_SUCCESS; ++i) {
        draw_page(cr, model.pages[i], layout, fonts, &batches);
        if (tagged) tag_page(cr, navigation, tags, layout, i);
        cairo_show_page(cr);
        if (progress != nullptr) progress(i + 1, total);
    }
    // Nothing could be read: one blank page.
    if (total == 0) cairo_show_page(cr);
    if (tagged) cairo_tag_end(cr, "Document");
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    flush_sink(&sink);
    if (sink.error != 0 || status != CAIRO_STATUS_SUCCESS) return failed("", sink.error, status);
    return OutputResult{true, "", 0, "", false};
}

std::string png_page_name(const std::string& prefix, int index) {
    char number[24];
    std::snprintf(number, sizeof number, "-%04d.png", index + 1);
    return prefix + number;
}

// The watch of an image this run makes, ended on whatever way its writing
// is left (an exception's too): the name it points to may not outlast it.
struct ImageWatchScope {
    ImageWatch watch;
    void end() {
        if (watch != nullptr) watch(nullptr, -1);
        watch = nullptr;
    }
    ~ImageWatchScope() { end(); }
};

// One page's image to the file of its name, made or emptied; an image that
// was not there before is not left behind cut short.  Such an image is
// watched from before its file is made until its last byte is written.
OutputResult write_png_file(cairo_surface_t* image, const std::string& name, Sink* sink, ImageWatch watch) {
    const bool made = name_is_free(name.c_str());
    ImageWatchScope watched{made ? watch : nullptr};
    if (watched.watch != nullptr) watched.watch(name.c_str(), -1);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failed(name, errno, CAIRO_STATUS_WRITE_ERROR);
    if (watched.watch != nullptr) watched.watch(name.c_str(), fd);
    sink->fd = fd;
    sink->error = 0;
    sink->used = 0;
    cairo_status_t status = cairo_surface_write_to_png_stream(image, write_to_sink, sink);
    if (!flush_sink(sink) && status == CAIRO_STATUS_SUCCESS) status = CAIRO_STATUS_WRITE_ERROR;
    if (status == CAIRO_STATUS_SUCCESS) watched.end();  // whole: a signal from here on leaves it
    if (::close(fd) != 0 && sink->error == 0) sink->error = errno;
    if (sink->error != 0 && status == CAIRO_STATUS_SUCCESS) status = CAIRO_STATUS_WRITE_ERROR;
    OutputResult result{true, "", 0, "", false};
    if (status != CAIRO_STATUS_SUCCESS) {
        result = failed(name, status == CAIRO_STATUS_WRITE_ERROR ? sink->error : 0, status);
        if (made) remove_made_file(name.c_str());
    }
    return result;
}

OutputResult write_png_pages(const PageModel& model, const DrawSettings& settings, RenderFonts* fonts,
                             const std::string& prefix, int dpi, ProgressCallback progress, ImageWatch watch) {
    const PageLayout layout = page_layout(model, settings);
    const double pixels = dpi / kPoints;
    // Whole pixels, the paper's size in them rounded up (and not past it by
    // a rounding error).
    const int width = static_cast<int>(std::ceil(layout.width_points * pixels - 1e-6));
    const int height = static_cast<int>(std::ceil(layout.height_points * pixels - 1e-6));
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(image);
    const RenderPage blank;
    PageBatches batches;
    Sink sink{-1, 0, std::vector<unsigned char>(kSinkBlock), 0};
    const int total = static_cast<int>(model.pages.size());
    OutputResult result{true, "", 0, "", false};
    for (int i = 0; i < (total == 0 ? 1 : total); ++i) {
        cairo_save(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_scale(cr, pixels, pixels);
        draw_page(cr, total == 0 ? blank : model.pages[i], layout, fonts, &batches);
        cairo_restore(cr);
        cairo_surface_flush(image);
        const std::string name = png_page_name(prefix, i);
        const cairo_status_t status = cairo_status(cr);
        result = status == CAIRO_STATUS_SUCCESS ? write_png_file(image, name, &sink, watch) : failed(name, 0, status);
        if (!result.ok) break;
        if (progress != nullptr && total > 0) progress(i + 1, total);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    return result;
}
