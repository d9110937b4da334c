// Reading a PDF back for the end-to-end tests of kep-pdf, with the tools a
// user has: qpdf (its check, and its JSON for the outline, the links and
// the named destinations) and poppler-utils (the text of each page, the
// words with their boxes).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pdf_test {

// -------------------------------------------------------------- JSON

struct Json {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // The member of that name, or null when there is none.
    const Json* get(const std::string& key) const;
};

// False when the text is not one JSON value.
bool parse_json(const std::string& text, Json* value);

// -------------------------------------------------------------- PDF

// The tools that are missing, space separated; empty when all are there.
std::string missing_tools();

// What `qpdf --check` says when it finds anything; empty for a clean file.
std::string qpdf_problems(const std::string& pdf);

struct OutlineItem {
    std::string title;
    int level;  // 0 at the top
    int page;   // from 1; 0 without a destination
};

// A link: its page, its area in points from the page's top left corner,
// and the page (from 1) of the named destination it leads to.
struct Link {
    int page;
    double x0, top, x1, bottom;
    int target;
};

struct PdfFacts {
    bool ok = false;
    std::string error;
    int pages = 0;
    double width = 0, height = 0;  // of the first page, points
    std::vector<OutlineItem> outline;
    std::vector<Link> links;
};

PdfFacts read_pdf(const std::string& pdf);

// `pdftotext -layout`, one text per page.
std::vector<std::string> page_texts(const std::string& pdf);

struct Word {
    int page;  // from 1
    double x0, top, x1, bottom;
    std::string text;
};

// `pdftotext -bbox`: every word with its box.
std::vector<Word> page_words(const std::string& pdf);

// `pdffonts`: the names of the fonts the PDF embeds, without their subset
// tags, sorted.
std::vector<std::string> embedded_fonts(const std::string& pdf);

// The words of a text, split at blanks.
std::vector<std::string> words_of(const std::string& text);

// The first and last columns with ink (a gray below 200) on the first
// page, drawn at 72 dots an inch (one dot a point) by `pdftoppm`;
// {-1, -1} when there is none.
std::pair<int, int> inked_columns(const std::string& pdf);

}  // namespace pdf_test
