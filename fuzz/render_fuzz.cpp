// Fuzz target: kep-pdf's stream interpreter and its report reader, on any
// bytes.  It links only the render library, not kep.
//
// The first byte chooses the paper (bit 0); the next two give where the
// stream is cut in two for a second run that feeds it in two pieces.  The
// rest is the stream.
//
// Checked of the pages: both runs give the same pages, run for run and
// character for character; every page holds at least one run, and every
// run at least one character, inside the page (a row from 0 to the paper's
// text lines, from the logical page's left edge to the widest line the
// model keeps), at a pitch the interpreter accepts, in order of row and
// position, its characters the page's characters in turn; no page holds
// more cells than a page may, nor the stream more characters than bytes;
// every page is accounted for by a page eject, an escape sequence, the
// printer's own page break or the end; and the widest line is where the
// widest inked cell ends.  Of the reports: every destination, link and
// outline entry is on a page that exists, on a row of it, within the line,
// and leads to a destination that exists; an outline begins with a module.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "render.h"

namespace {

[[noreturn]] void check_failed(int line, const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, line, what);
    std::abort();
}

#define RENDER_CHECK(cond)                                  \
    do {                                                    \
        if (!(cond)) check_failed(__LINE__, #cond);         \
    } while (0)

constexpr double kSlack = 1e-6;

bool same_pages(const PageModel& a, const PageModel& b) {
    if (a.pages.size() != b.pages.size() || a.widest != b.widest) return false;
    for (size_t p = 0; p < a.pages.size(); ++p) {
        const RenderPage& x = a.pages[p];
        const RenderPage& y = b.pages[p];
        if (x.wide != y.wide || x.narrow != y.narrow || x.runs.size() != y.runs.size()) return false;
        for (size_t r = 0; r < x.runs.size(); ++r) {
            const TextRun& s = x.runs[r];
            const TextRun& t = y.runs[r];
            if (s.row != t.row || s.x != t.x || s.margin != t.margin || s.pitch != t.pitch || s.bold != t.bold ||
                s.underline != t.underline || s.first != t.first || s.count != t.count)
                return false;
        }
    }
    return true;
}

void check_pages(const PageModel& model, const PaperGeometry& paper, const uint8_t* stream, size_t size) {
    size_t ejects = 0, lines = 0, characters = 0;
    for (size_t i = 0; i < size; ++i) {
        ejects += stream[i] == '\f' || stream[i] == 0x1B;
        lines += stream[i] == '\n';
    }
    RENDER_CHECK(model.pages.size() <= 1 + ejects + lines / static_cast<size_t>(paper.text_lines));
    double widest = 0;
    for (const RenderPage& page : model.pages) {
        RENDER_CHECK(!page.runs.empty());
        RENDER_CHECK(page_char_count(page) <= kMaxPageCells);
        RENDER_CHECK(page.wide.empty() != page.narrow.empty());  // held one way, never both
        characters += page_char_count(page);
        bool beyond_latin1 = false;
        uint32_t next = 0;
        for (size_t r = 0; r < page.runs.size(); ++r) {
            const TextRun& run = page.runs[r];
            RENDER_CHECK(run.count > 0);
            RENDER_CHECK(run.first == next);
            next += run.count;
            RENDER_CHECK(run.row >= 0 && run.row < paper.text_lines);
            RENDER_CHECK(run.pitch >= kMinPitch && run.pitch <= kMaxPitch);
            RENDER_CHECK(run.x >= 0 && run.margin >= 0);
            RENDER_CHECK(run.x + run.count / run.pitch <= kMaxLineWidth + kSlack);
            if (r > 0) {
                const TextRun& before = page.runs[r - 1];
                RENDER_CHECK(before.row < run.row || (before.row == run.row && before.x <= run.x + kSlack));
            }
            for (uint32_t k = 0; k < run.count; ++k) {
                const char32_t c = page_char(page, run.first + k);
                RENDER_CHECK(c >= 0x20 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
                beyond_latin1 = beyond_latin1 || c > 0xFF;
                if (c != U' ' || run.underline) widest = std::max(widest, run.x + (k + 1) / run.pitch);
            }
        }
        RENDER_CHECK(next == page_char_count(page));
        RENDER_CHECK(page.narrow.empty() == beyond_latin1);
    }
    RENDER_CHECK(characters <= size);
    RENDER_CHECK(std::abs(widest - model.widest) < kSlack);
}

void check_reports(const Navigation& navigation, const PageModel& model, const PaperGeometry& paper) {
    const int pages = static_cast<int>(model.pages.size());
    const int destinations = static_cast<int>(navigation.destinations.size());
    for (const Destination& d : navigation.destinations) {
        RENDER_CHECK(d.page >= 0 && d.page < pages);
        RENDER_CHECK(d.row >= 0 && d.row < paper.text_lines);
    }
    for (const LinkArea& link : navigation.links) {
        RENDER_CHECK(link.page >= 0 && link.page < pages);
        RENDER_CHECK(link.row >= 0 && link.row < paper.text_lines);
        RENDER_CHECK(link.x0 >= 0 && link.x0 < link.x1 && link.x1 <= kMaxLineWidth + kSlack);
        RENDER_CHECK(link.destination >= 0 && link.destination < destinations);
    }
    for (size_t i = 0; i < navigation.outline.size(); ++i) {
        const OutlineEntry& e = navigation.outline[i];
        RENDER_CHECK(e.level == 0 || (e.level == 1 && i > 0));
        RENDER_CHECK(e.destination >= -1 && e.destination < destinations);
        RENDER_CHECK(e.level == 0 || e.destination >= 0);
    }
    const PageLayout layout = page_layout(model, DrawSettings{Paper::letter, false});
    RENDER_CHECK(layout.scale > 0 && layout.scale <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Paper paper = size > 0 && (data[0] & 1) != 0 ? Paper::a4 : Paper::letter;
    const size_t cut_at = size > 2 ? (static_cast<size_t>(data[1]) << 8) | data[2] : 0;
    const uint8_t* stream = size > 3 ? data + 3 : data;
    const size_t length = size > 3 ? size - 3 : 0;

    const PageModel whole = interpret_stream(stream, length, paper);
    PageModel pieces;
    StreamInterpreter in;
    interpreter_start(&in, paper, &pieces);
    const size_t cut = length == 0 ? 0 : cut_at % (length + 1);
    interpreter_feed(&in, stream, cut);
    interpreter_feed(&in, stream + cut, length - cut);
    interpreter_finish(&in);
    RENDER_CHECK(same_pages(whole, pieces));

    const PaperGeometry geometry = paper_geometry(paper);
    check_pages(whole, geometry, stream, length);
    check_reports(read_reports(whole), whole, geometry);
    return 0;
}
