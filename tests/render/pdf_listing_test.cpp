// kep's listings of the shipped example made into PDFs, and read back with
// qpdf and poppler-utils, for the switches that change the pages and for
// the three printer profiles: the file is clean, it has the stream's pages,
// each page holds the stream's text for it (codes removed), and the outline
// and every link lead to the listing page that the table or the map names.
//
// What the stream says is worked out here from its bytes, plainly: its
// pages split at the page ejects and after 60 lines, its table of contents
// read with patterns, its map cells counted by their columns.  The other
// printer profiles' streams are kep's own, made with --printer=.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "pdf_support.h"
#include "run_support.h"

namespace {

using kep_test::RunRequest;
using kep_test::RunResult;
using kep_test::TempDir;

enum class Profile { pcl, text, epson };

// kep's PCL codes, and what the plain-text and Epson profiles write for
// each: what is taken out of a stream to leave its text.
struct CodeRow {
    std::string pcl, text, epson;
};

const std::vector<CodeRow>& code_rows() {
    static const std::vector<CodeRow> rows = {
        {"\x1b(s16.67h0B\x1b&a10L", "", "\x1b@"},                        // init, first: it holds body print
        {"\x1b(s16.67h0B", "", "\x14\x12"},                             // body print
        {"\x1b(s5h3B", "", "\x0e"},                                     // wide print
        {"\x1b&l0H", "\f", "\f"},                                       // page eject
        {"\x1b&d2D", "", std::string("\x1b-\x01", 3)},                  // underline on
        {"\x1b&d@", "", std::string("\x1b-\x00", 3)},                   // underline off
    };
    return rows;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The stream's text without its codes: a page eject becomes a form feed,
// and the end of PCL large print a blank (the PDF's words split there);
// Epson wide print runs to the end of the line.
std::string without_codes(std::string stream, Profile profile) {
    if (profile == Profile::pcl) {
        stream = replace_all(stream, code_rows()[0].pcl, "");
        stream = replace_all(stream, code_rows()[1].pcl, " ");
        for (size_t i = 2; i < code_rows().size(); ++i)
            stream = replace_all(stream, code_rows()[i].pcl, code_rows()[i].text);
    } else if (profile == Profile::epson) {
        for (const CodeRow& row : code_rows()) {
            if (row.epson != "\f") stream = replace_all(stream, row.epson, "");
        }
        stream = replace_all(stream, "\x0e", "");
    }
    return stream;
}

bool has_ink(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (line.find_first_not_of(" \t") != std::string::npos) return true;
    }
    return false;
}

// The printer's pages: lines split at form feeds and after text_lines
// lines; of a line printed over (CR and text again) the last print shows.
std::vector<std::vector<std::string>> printed_pages(const std::string& text, size_t text_lines) {
    std::vector<std::vector<std::string>> pages;
    std::vector<std::string> page;
    std::string line, shown;
    auto end_line = [&]() {
        if (!line.empty()) shown = line;
        page.push_back(shown);
        line.clear();
        shown.clear();
    };
    auto end_page = [&]() {
        if (has_ink(page)) pages.push_back(page);
        page.clear();
    };
    for (char c : text) {
        if (c == '\r') {
            if (!line.empty()) shown = line;
            line.clear();
        } else if (c == '\n') {
            end_line();
            if (page.size() == text_lines) end_page();
        } else if (c == '\f') {
            if (!line.empty() || !shown.empty()) end_line();
            end_page();
        } else {
            line += c;
        }
    }
    if (!line.empty() || !shown.empty()) end_line();
    end_page();
    return pages;
}

std::vector<std::string> sorted_words(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    for (const std::string& line : lines) {
        for (const std::string& w : pdf_test::words_of(line)) words.push_back(w);
    }
    std::sort(words.begin(), words.end());
    return words;
}

// The characters of the lines, each as a line of its own.
std::vector<std::string> characters_of(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        for (char c : line) out.push_back(std::string(1, c));
    }
    return out;
}

// ------------------------------------------------------- the reports

struct Procedure {
    std::string text;  // as the table shows it
    std::string name;
    int page;
};

struct Module {
    std::string name;
    bool section;
    int number;
    std::vector<Procedure> procedures;
};

// The name of a procedure row: the word before its "(", without a "*".
std::string name_of(const std::string& text) {
    std::string before = text.substr(0, text.find('('));
    while (!before.empty() && before.back() == ' ') before.pop_back();
    std::string name = before.substr(before.rfind(' ') == std::string::npos ? 0 : before.rfind(' ') + 1);
    if (!name.empty() && name[0] == '*') name.erase(0, 1);
    return name;
}

const std::regex kModuleRow(R"(^\s*Module:\s+(.*\S)\s+(Page|Section)\s+(-?\d+)\s+\(.*\)\s*$)");
const std::regex kProcedureRow(R"(^ *([^.]*[^. ]) \.* (-?\d+)$)");
const std::regex kHeading(R"(^ {10}(Module Name|Procedure|Procedure Name) +(Uses|Is Used [bB]y) These (Modules|Procedures):$)");
const std::regex kListingHeader(R"((Page: -?\d+|Section +-?\d+ - -?\d+)$)");

std::string trimmed_right(std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

// The names of one line of a map, in its columns.
struct MapLine {
    bool procedures;  // of a procedure map
    std::vector<std::string> cells;
};

struct Reports {
    std::vector<Module> modules;  // from the table, else from the first procedure map
    bool table = false;
    std::vector<MapLine> map_lines;
    int map_module_rows = 0;       // module rows in the procedure maps
};

Module* read_module_row(const std::string& line, std::vector<Module>* modules) {
    std::smatch m;
    if (!std::regex_match(line, m, kModuleRow)) return nullptr;
    modules->push_back(Module{m[1], m[2] == "Section", std::stoi(m[3]), {}});
    return &modules->back();
}

Reports read_reports(const std::vector<std::vector<std::string>>& pages) {
    Reports reports;
    enum { table, maps, listing } part = table;
    int map = -1;  // 0, 1 module maps; 2, 3 procedure maps
    std::vector<Module> map_modules;
    for (const auto& page : pages) {
        for (const std::string& raw : page) {
            const std::string line = trimmed_right(raw);
            std::smatch m;
            if (std::regex_match(line, m, kHeading)) {
                part = maps;
                map = (m[3] == "Procedures" ? 2 : 0) + (m[2] == "Uses" ? 0 : 1);
                continue;
            }
            if (part != listing && std::regex_search(line, kListingHeader) && part == maps) part = listing;
            if (part == table) {
                Module* module = read_module_row(line, &reports.modules);
                if (module != nullptr) {
                    reports.table = true;
                } else if (!reports.modules.empty() && std::regex_match(line, m, kProcedureRow) &&
                           m[1].str().find('(') != std::string::npos) {
                    std::string text = m[1];
                    text.erase(0, text.find_first_not_of(' '));
                    reports.modules.back().procedures.push_back(Procedure{text, name_of(text), std::stoi(m[2])});
                }
            } else if (part == maps) {
                if (map >= 2 && std::regex_match(line, kModuleRow)) {
                    ++reports.map_module_rows;
                    if (map == 2) read_module_row(line, &map_modules);
                    continue;
                }
                size_t first = 0;
                if (line.size() > 10 && line.find_first_not_of(' ') == 10) first = 10;
                if (line.size() > 30 && line.find_first_not_of(' ') == 30) first = 30;
                if (first == 0) continue;
                reports.map_lines.push_back(MapLine{map >= 2, {}});
                for (size_t column = first; column < line.size(); column += 20) {
                    const std::string cell = trimmed_right(line.substr(column, 19));
                    if (!cell.empty()) reports.map_lines.back().cells.push_back(cell);
                }
            }
        }
    }
    if (!reports.table) reports.modules = map_modules;
    return reports;
}

int module_first_page(const Module& module) { return module.section ? 1 : module.number; }

// Where a name of the maps leads: its module and page, and for a
// procedure its first definition.  False when the name can't be placed:
// procedures can't without the table.
bool place_of(const Reports& reports, const std::string& name, bool procedure, const Module** module, int* page,
              const Procedure** defined = nullptr) {
    for (const Module& m : reports.modules) {
        if (!procedure && m.name.substr(0, 19) == name) {
            *module = &m;
            *page = module_first_page(m);
            if (defined != nullptr) *defined = nullptr;
            return true;
        }
        for (const Procedure& p : m.procedures) {
            if (procedure && reports.table && p.name.substr(0, 19) == name) {
                *module = &m;
                *page = p.page;
                if (defined != nullptr) *defined = &p;
                return true;
            }
        }
    }
    return false;
}

// --------------------------------------------------------- the runs

struct ListingCase {
    const char* name;
    std::vector<std::string> switches;
    Profile profile;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

struct Made {
    std::string stream;
    std::string pdf;
    std::vector<std::vector<std::string>> pages;  // as printed
    Reports reports;
};

// kep on a copy of examples/ (its spool file goes where it runs) in the
// case's profile, and kep-pdf on its stream.
void make_pdf(const ListingCase& c, const TempDir& dir, Made* made, const std::vector<std::string>& pdf_switches = {},
              size_t text_lines = 60) {
    ASSERT_EQ(::mkdir((dir / "examples").c_str(), 0700), 0);
    ASSERT_TRUE(kep_test::copy_tree(std::string(KEP_SOURCE_DIR) + "/examples", dir / "examples"));
    RunRequest kep;
    kep.program = KEP_BINARY;
    kep.argv0 = "kep";
    kep.args = c.switches;
    if (c.profile != Profile::pcl) kep.args.push_back(c.profile == Profile::text ? "--printer=text" : "--printer=epson");
    for (const std::string& name : kep_test::list_dir(dir / "examples")) {
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ".c") == 0) kep.args.push_back("examples/" + name);
    }
    kep.cwd = dir.path();
    const RunResult k = kep_test::run(kep);
    ASSERT_TRUE(k.exited && k.status == 0) << k.describe() << kep_test::visible(k.err);
    made->stream = k.out;
    ASSERT_TRUE(kep_test::write_file(dir / "listing.prn", made->stream));

    RunRequest pdf;
    pdf.program = KEP_PDF_BINARY;
    pdf.args = pdf_switches;
    pdf.args.insert(pdf.args.end(), {"-o", dir / "listing.pdf", dir / "listing.prn"});
    const RunResult p = kep_test::run(pdf);
    ASSERT_TRUE(p.exited && p.status == 0) << p.describe() << p.err;
    EXPECT_EQ(p.err, "");
    made->pdf = dir / "listing.pdf";
    made->pages = printed_pages(without_codes(made->stream, c.profile), text_lines);
    made->reports = read_reports(made->pages);
}

class PdfListing : public ::testing::TestWithParam<ListingCase> {
protected:
    void SetUp() override {
        const std::string missing = pdf_test::missing_tools();
        if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing << " (poppler-utils, qpdf)";
        make_pdf(GetParam(), dir_, &made_);
    }

    TempDir dir_;
    Made made_;
};

TEST_P(PdfListing, IsCleanAndHasTheStreamsPagesAndText) {
    EXPECT_EQ(pdf_test::qpdf_problems(made_.pdf), "");
    const pdf_test::PdfFacts facts = pdf_test::read_pdf(made_.pdf);
    ASSERT_TRUE(facts.ok) << facts.error;
    EXPECT_EQ(facts.pages, static_cast<int>(made_.pages.size()));
    const std::vector<std::string> texts = pdf_test::page_texts(made_.pdf);
    ASSERT_EQ(texts.size(), made_.pages.size());
    // Epson wide print runs to the end of its line, and pdftotext makes
    // words of its large letters and the small ones of the line below: there
    // the characters of each page are compared instead.
    const bool by_characters = GetParam().profile == Profile::epson;
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(sorted_words(by_characters ? characters_of({texts[i]}) : std::vector<std::string>{texts[i]}),
                  sorted_words(by_characters ? characters_of(made_.pages[i]) : made_.pages[i]))
            << "page " << i + 1 << ":\n" << texts[i];
    }
}

// The header that shows page `number` (of `section` when it has one).
std::regex header_of(const Module& module, int number) {
    const std::string n = std::to_string(number);
    return std::regex(module.section ? "Section +" + std::to_string(module.number) + " - " + n + "\\s*$"
                                     : "Page: " + n + "\\s*$",
                      std::regex::multiline);
}

bool shows(const std::vector<std::string>& texts, int page, const std::regex& header) {
    return page >= 1 && page <= static_cast<int>(texts.size()) && std::regex_search(texts[page - 1], header);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(trimmed_right(text.substr(from, nl - from)));
    if (from < text.size()) lines.push_back(trimmed_right(text.substr(from)));
    return lines;
}

// Each run of blanks as one blank.
std::string collapsed(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    }
    return out;
}

// The line holds a definition's text, with only blanks or a comment after
// it, as a header line has: not a call or a declaration ("f(x);").
bool defines(const std::string& line, const std::string& definition) {
    const std::string text = collapsed(line);
    const size_t found = text.find(definition);
    if (found == std::string::npos) return false;
    size_t rest = found + definition.size();
    while (rest < text.size() && text[rest] == ' ') ++rest;
    return rest == text.size() || (text[rest] == '/' && (rest + 1 == text.size() || text[rest + 1] == '*'));
}

// The printed page shows the definition of the procedure: a line that
// defines the table's text of it from its name on stands on it below the
// header of the procedure's page, which is the last header before that
// line, on this printed page or an earlier one.  (Without page ejects one
// of kep's pages runs over printed pages, and a procedure can stand on a
// later one than its header.)
bool shows_definition(const std::vector<std::string>& texts, int page, const Module& module, const Procedure& p) {
    if (page < 1 || page > static_cast<int>(texts.size())) return false;
    const std::regex header = header_of(module, p.page);
    const std::string definition = collapsed(p.text.substr(p.text.find(p.name)));
    const std::vector<std::string> lines = lines_of(texts[page - 1]);
    for (size_t at = 0; at < lines.size(); ++at) {
        if (!defines(lines[at], definition)) continue;
        // The last header above it.
        std::string above;
        for (size_t l = at; above.empty() && l-- > 0;) {
            if (std::regex_search(lines[l], kListingHeader)) above = lines[l];
        }
        for (int q = page - 1; above.empty() && q-- > 0;) {
            const std::vector<std::string> earlier = lines_of(texts[q]);
            for (size_t l = earlier.size(); above.empty() && l-- > 0;) {
                if (std::regex_search(earlier[l], kListingHeader)) above = earlier[l];
            }
        }
        if (std::regex_search(above, header)) return true;
    }
    return false;
}

TEST_P(PdfListing, OutlineLeadsToTheModulesAndProceduresPages) {
    const pdf_test::PdfFacts facts = pdf_test::read_pdf(made_.pdf);
    ASSERT_TRUE(facts.ok) << facts.error;
    const std::vector<std::string> texts = pdf_test::page_texts(made_.pdf);
    const bool listing = std::find(GetParam().switches.begin(), GetParam().switches.end(), "-t") ==
                         GetParam().switches.end();

    std::vector<std::string> expected, found;
    for (const Module& module : made_.reports.modules) {
        if (!listing) break;
        expected.push_back(module.name);
        if (made_.reports.table) {
            for (const Procedure& p : module.procedures) expected.push_back("  " + p.name);
        }
    }
    for (const pdf_test::OutlineItem& item : facts.outline) found.push_back((item.level > 0 ? "  " : "") + item.title);
    ASSERT_EQ(found, expected);

    size_t at = 0;
    for (const Module& module : made_.reports.modules) {
        if (!listing) break;
        const pdf_test::OutlineItem& entry = facts.outline[at++];
        EXPECT_TRUE(shows(texts, entry.page, header_of(module, module_first_page(module))))
            << module.name << " leads to page " << entry.page;
        if (!made_.reports.table) continue;
        for (const Procedure& p : module.procedures) {
            const pdf_test::OutlineItem& item = facts.outline[at++];
            EXPECT_TRUE(shows_definition(texts, item.page, module, p))
                << p.name << " leads to page " << item.page << ", which doesn't show its definition";
        }
    }
}

// Where a link to a place leads: the header of the place's page, or for a
// procedure that stands on a later printed page than that header, its
// definition there.  Links to the same place side by side are one.
typedef std::tuple<const void*, int, int> Target;

Target target_of(const std::vector<std::string>& texts, const Module& module, int page, const Procedure* p) {
    int header_page = 0;
    for (int q = 1; q <= static_cast<int>(texts.size()) && header_page == 0; ++q) {
        if (shows(texts, q, header_of(module, page))) header_page = q;
    }
    for (int q = header_page; p != nullptr && q >= 1 && q <= static_cast<int>(texts.size()); ++q) {
        if (!shows_definition(texts, q, module, *p)) continue;
        if (q != header_page) return Target(p, 0, q);
        break;
    }
    return Target(&module, page, 0);
}

// The links a listing has: a row of the table, a module row of the maps,
// and a name of the maps, or names side by side that lead to the same
// place (one link covers them).
int expected_links(const Reports& reports, const std::vector<std::string>& texts) {
    int count = reports.map_module_rows;
    for (const Module& module : reports.modules) {
        if (reports.table) count += 1 + static_cast<int>(module.procedures.size());
    }
    for (const MapLine& line : reports.map_lines) {
        bool before_placed = false;
        Target before;
        for (const std::string& cell : line.cells) {
            const Module* module = nullptr;
            int page = 0;
            const Procedure* procedure = nullptr;
            const bool placed = place_of(reports, cell, line.procedures, &module, &page, &procedure);
            const Target target = placed ? target_of(texts, *module, page, procedure) : Target();
            if (placed && (!before_placed || target != before)) ++count;
            before_placed = placed;
            before = target;
        }
    }
    return count;
}

// Each link's words, its kind, and where it must lead.
TEST_P(PdfListing, EveryLinkLeadsWhereItsRowOrNameSays) {
    const pdf_test::PdfFacts facts = pdf_test::read_pdf(made_.pdf);
    ASSERT_TRUE(facts.ok) << facts.error;
    const std::vector<std::string> texts = pdf_test::page_texts(made_.pdf);
    const std::vector<pdf_test::Word> words = pdf_test::page_words(made_.pdf);
    const Reports& reports = made_.reports;
    const bool listing = std::find(GetParam().switches.begin(), GetParam().switches.end(), "-t") ==
                         GetParam().switches.end();

    EXPECT_EQ(static_cast<int>(facts.links.size()), listing ? expected_links(reports, texts) : 0);

    for (const pdf_test::Link& link : facts.links) {
        std::string covered;
        for (const pdf_test::Word& w : words) {
            const double x = (w.x0 + w.x1) / 2, y = (w.top + w.bottom) / 2;
            if (w.page == link.page && x > link.x0 && x < link.x1 && y > link.top && y < link.bottom)
                covered += (covered.empty() ? "" : " ") + w.text;
        }
        // Where the covered words say the link leads: a module row of the
        // table or the maps (pdftotext gives the words of a row in no fixed
        // order when the row mixes large and body print, so it is known by
        // its words), a procedure row, or each name of the maps it covers.
        const std::vector<std::string> row = pdf_test::words_of(covered);
        const bool module_row = std::find(row.begin(), row.end(), "Module:") != row.end();
        struct Place {
            const Module* module;
            int page;
            const Procedure* procedure;  // nullptr: the module's first page
        };
        std::vector<Place> places;
        for (const Module& candidate : reports.modules) {
            if (module_row && std::find(row.begin(), row.end(), candidate.name) != row.end())
                places.push_back(Place{&candidate, module_first_page(candidate), nullptr});
            for (const Procedure& p : candidate.procedures) {
                if (!module_row && covered.compare(0, p.text.size() + 1, p.text + " ") == 0)
                    places.push_back(Place{&candidate, p.page, &p});
            }
        }
        for (size_t i = 0; places.empty() && i < row.size(); ++i) {
            const Module* module = nullptr;
            int page = 0;
            const Procedure* procedure = nullptr;
            if (!place_of(reports, row[i], false, &module, &page) && !place_of(reports, row[i], true, &module, &page))
                break;
            if (i + 1 == row.size()) {
                for (const std::string& name : row) {
                    if (!place_of(reports, name, false, &module, &page, &procedure))
                        place_of(reports, name, true, &module, &page, &procedure);
                    places.push_back(Place{module, page, procedure});
                }
            }
        }
        ASSERT_FALSE(places.empty()) << "a link on page " << link.page << " over '" << covered << "'";
        for (const Place& place : places) {
            EXPECT_TRUE(place.procedure != nullptr
                            ? shows_definition(texts, link.target, *place.module, *place.procedure)
                            : shows(texts, link.target, header_of(*place.module, place.page)))
                << "the link over '" << covered << "' on page " << link.page << " leads to page " << link.target;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, PdfListing,
    ::testing::Values(ListingCase{"default", {}, Profile::pcl}, ListingCase{"sections", {"-q", "3"}, Profile::pcl},
                      ListingCase{"codes_off", {"-c"}, Profile::pcl}, ListingCase{"page_order", {"-s"}, Profile::pcl},
                      ListingCase{"pages_longer_than_the_paper", {"-l", "100"}, Profile::pcl},
                      ListingCase{"no_table", {"-t-"}, Profile::pcl},
                      ListingCase{"table_only", {"-t"}, Profile::pcl},
                      ListingCase{"first_page_5", {"-p", "5"}, Profile::pcl},
                      ListingCase{"spaced_double_struck", {"-x", "-d"}, Profile::pcl},
                      ListingCase{"text_profile", {}, Profile::text},
                      ListingCase{"epson_profile", {}, Profile::epson}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

}  // namespace
