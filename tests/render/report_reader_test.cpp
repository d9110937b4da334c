// The report reader over small listings laid out as kep lays them out (in
// the plain-text profile, where only a form feed is a code): which outline
// entries and links it makes, where they lead, and which it leaves out
// because their page can't be told for certain.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render.h"

namespace {

const std::string kDate = "Thu Dec 24 00:11:30 2026";

std::string spaces(size_t n) { return std::string(n, ' '); }

// A page header: numbered ("Page: 3", "Section   2 - 1") or not ("").
std::string header(const std::string& title, const std::string& number) {
    const int w = 3 * static_cast<int>(title.size());
    const int tabs = 6 - (w + 7) / 8;
    const std::string gap(tabs > 0 ? tabs : 0, '\t');
    if (number.empty()) return "\n" + title + gap + "\n" + kDate + "\n";
    return "\n" + title + gap + kDate + "\t" + number + "\n\n\n";
}

std::string module_row(const std::string& name, int number, bool section = false) {
    const int w = 3 * static_cast<int>(name.size()) + 6;
    char tail[64];
    std::snprintf(tail, sizeof tail, section ? "  Section %4d (12-24-126  00:11 am)\n" : "  Page %4d  (12-24-126  00:11 am)\n",
                  number);
    return "\n\tModule: " + name + std::string(w < 64 ? (64 - w) / 8 : 0, '\t') + tail;
}

// A table row: the name at column 20, dot leaders, the page from column 70.
std::string procedure_row(const std::string& text, int page) {
    size_t name = text.rfind(' ', text.find('('));
    name = name == std::string::npos ? 0 : name + 1;
    const size_t pad = name < 20 ? 20 - name : 0;
    const size_t n = pad + text.size();
    return spaces(pad) + text + " " + std::string(n < 68 ? 68 - n : 0, '.') + " " + std::to_string(page) + "\n";
}

std::string cell(const std::string& name) {
    std::string c = name.substr(0, 19);
    return c + spaces(20 - c.size());
}

// A map entry: the name, then its items three to a line.
std::string map_entry(const std::string& name, const std::vector<std::string>& items, bool module_map) {
    std::string out = spaces(10) + cell(name);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0 && i % 3 == 0) out += "\n" + spaces(30);
        out += cell(items[i]);
    }
    return out + (module_map ? "\n\n" : "\n");
}

const char* const kHeadings[4] = {
    "          Module Name         Uses These Modules:\n\n",
    "          Module Name         Is Used by These Modules:\n\n",
    "          Procedure           Uses These Procedures:\n\n",
    "          Procedure Name      Is Used By These Procedures:\n\n",
};

// Line ends as kep writes them, CR LF.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct Read {
    PageModel model;
    Navigation navigation;
};

Read read(const std::string& stream) {
    Read r;
    const std::string bytes = crlf(stream);
    r.model = interpret_stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Paper::letter);
    r.navigation = read_reports(r.model);
    return r;
}

std::string utf8_text(const RenderPage& page, int row, double x0, double x1) {
    std::string out;
    for (const TextRun& run : page.runs) {
        if (run.row != row) continue;
        for (uint32_t k = 0; k < run.count; ++k) {
            const double x = run.x + k / run.pitch;
            if (x >= x0 - 1e-6 && x + 1 / run.pitch <= x1 + 1e-6) out += static_cast<char>(page_char(page, run.first + k));
        }
    }
    return out;
}

// What a link covers of a row: its cells, without the line ends, the tabs
// and the blanks before it.
std::string shown(const std::string& row) {
    std::string out;
    for (char c : row) {
        if (c != '\n' && c != '\t' && (c != ' ' || !out.empty())) out += c;
    }
    return out;
}

// "page N: TEXT -> page M", for each link, in the order read.
std::vector<std::string> links(const Read& r) {
    std::vector<std::string> out;
    for (const LinkArea& link : r.navigation.links) {
        const int to = r.navigation.destinations[link.destination].page;
        out.push_back("page " + std::to_string(link.page) + ": " +
                      utf8_text(r.model.pages[link.page], link.row, link.x0, link.x1) + " -> page " + std::to_string(to));
    }
    return out;
}

// "TITLE -> page M", procedures indented.
std::vector<std::string> outline(const Read& r) {
    std::vector<std::string> out;
    for (const OutlineEntry& e : r.navigation.outline) {
        const std::string to =
            e.destination < 0 ? "nowhere" : "page " + std::to_string(r.navigation.destinations[e.destination].page);
        out.push_back(std::string(e.level == 0 ? "" : "  ") + e.title + " -> " + to);
    }
    return out;
}

// Two modules, their table, the maps and five listing pages; every page
// header followed by the header file's text (kep -h), if any.
std::string complete_listing(const std::string& numbers = "Page: ", const std::string& header_text = "") {
    const auto head = [&header_text](const std::string& title, const std::string& number) {
        return header(title, number) + header_text;
    };
    std::string s = head("TABLE of CONTENTS", "");
    s += module_row("main.c", 1) + procedure_row("main(argc, argv)", 1) + procedure_row("int usage()", 2);
    s += module_row("util.c", 3) + procedure_row("char *save(s)", 3) + procedure_row("long total(n)", 4);
    s += "\f" + head("MODULE INTERACTION MAP", "") + kHeadings[0];
    s += map_entry("main.c", {"main.c", "util.c"}, true) + map_entry("util.c", {"util.c"}, true);
    s += "\f" + head("PROCEDURE CROSS REFERENCE MAP", "") + kHeadings[2];
    s += module_row("main.c", 1) + map_entry("main", {"usage", "save", "total", "main"}, false) +
         map_entry("usage", {}, false);
    s += module_row("util.c", 3) + map_entry("save", {"total"}, false) + map_entry("total", {}, false);
    s += "\f" + head("main.c", numbers + "1") + "main(argc, argv)\n";
    s += "\f" + head("main.c", numbers + "2") + "int usage()\n";
    s += "\f" + head("util.c", numbers + "3") + "char *save(s)\n";
    s += "\f" + head("util.c", numbers + "4") + "long total(n)\n";
    return s + "\f";
}

TEST(ReportReader, OutlineAndLinksOfACompleteListing) {
    const Read r = read(complete_listing());
    ASSERT_EQ(r.model.pages.size(), 7u);
    EXPECT_EQ(outline(r), (std::vector<std::string>{
                              "main.c -> page 3", "  main -> page 3", "  usage -> page 4",
                              "util.c -> page 5", "  save -> page 5", "  total -> page 6"}));
    EXPECT_EQ(links(r), (std::vector<std::string>{
        "page 0: " + shown(module_row("main.c", 1)) + " -> page 3",
        "page 0: " + shown(procedure_row("main(argc, argv)", 1)) + " -> page 3",
        "page 0: " + shown(procedure_row("int usage()", 2)) + " -> page 4",
        "page 0: " + shown(module_row("util.c", 3)) + " -> page 5",
        "page 0: " + shown(procedure_row("char *save(s)", 3)) + " -> page 5",
        "page 0: " + shown(procedure_row("long total(n)", 4)) + " -> page 6",
        "page 1: main.c" + spaces(14) + "main.c -> page 3", "page 1: util.c -> page 5",
        "page 1: util.c" + spaces(14) + "util.c -> page 5",
        "page 2: " + shown(module_row("main.c", 1)) + " -> page 3",
        "page 2: main -> page 3", "page 2: usage -> page 4", "page 2: save -> page 5", "page 2: total -> page 6",
        "page 2: main -> page 3", "page 2: usage -> page 4",
        "page 2: " + shown(module_row("util.c", 3)) + " -> page 5",
        "page 2: save -> page 5", "page 2: total -> page 6", "page 2: total -> page 6"}));
    // A link leads to the first line of the page's header.
    for (const Destination& d : r.navigation.destinations) EXPECT_EQ(d.row, 1);
}

TEST(ReportReader, SectionNumbersLeadToPagesOfTheSection) {
    std::string s = header("TABLE of CONTENTS", "");
    s += module_row("a.c", 7, true) + procedure_row("f(x)", 2);
    s += module_row("b.c", 8, true) + procedure_row("g(y)", 1);
    s += "\f" + header("a.c", "Section   7 - 1") + "text\n";
    s += "\f" + header("a.c", "Section   7 - 2") + "f(x)\n";
    s += "\f" + header("b.c", "Section   8 - 1") + "g(y)\n\f";
    EXPECT_EQ(outline(read(s)),
              (std::vector<std::string>{"a.c -> page 1", "  f -> page 2", "b.c -> page 3", "  g -> page 3"}));
}

// A page that no header shows, that two headers show, or that has no
// number, is not placed; a module whose own page is unplaced keeps its
// entry, without a link, for the procedures under it.
TEST(ReportReader, LeavesOutWhatItCannotPlace) {
    std::string s = header("TABLE of CONTENTS", "");
    s += module_row("a.c", 0) + procedure_row("f(x)", 1) + procedure_row("g(x)", 2) + procedure_row("h(x)", 9);
    s += "\f" + header("a.c", "") + "text\n";  // page 0: unnumbered
    s += "\f" + header("a.c", "Page: 1") + "f(x)\n";
    s += "\f" + header("a.c", "Page: 2") + "g(x)\n";
    s += "\f" + header("a.c", "Page: 2") + "again\n\f";
    const Read r = read(s);
    EXPECT_EQ(outline(r), (std::vector<std::string>{"a.c -> nowhere", "  f -> page 2"}));
    EXPECT_EQ(links(r), (std::vector<std::string>{"page 0: " + shown(procedure_row("f(x)", 1)) + " -> page 2"}));
}

// The maps cut names to 19 characters: a cut name that could be two
// procedures leads nowhere; a name defined twice leads to its first
// definition.
TEST(ReportReader, CutNamesAndNamesDefinedTwice) {
    const std::string one = "a_rather_long_name_one", two = "a_rather_long_name_two";
    std::string s = header("TABLE of CONTENTS", "");
    s += module_row("a.c", 1) + procedure_row(one + "(x)", 1) + procedure_row(two + "(x)", 1);
    s += module_row("b.c", 2) + procedure_row("dup(x)", 2) + procedure_row("dup(y)", 3);
    s += module_row("c.c", 4) + procedure_row("dup(z)", 4);
    s += "\f" + header("PROCEDURE CROSS REFERENCE MAP", "") + kHeadings[3];
    s += module_row("a.c", 1) + map_entry(one, {two, "dup"}, false) + map_entry(two, {}, false);
    s += "\f" + header("a.c", "Page: 1") + "text\n";
    s += "\f" + header("b.c", "Page: 2") + "dup(x)\n";
    s += "\f" + header("b.c", "Page: 3") + "dup(y)\n";
    s += "\f" + header("c.c", "Page: 4") + "dup(z)\n\f";
    const Read r = read(s);
    std::vector<std::string> map_links;
    for (const std::string& link : links(r)) {
        if (link.compare(0, 7, "page 1:") == 0) map_links.push_back(link);
    }
    EXPECT_EQ(map_links, (std::vector<std::string>{
                             "page 1: " + shown(module_row("a.c", 1)) + " -> page 2",
                             "page 1: a_rather_long_name_ -> page 2",  // the entry: its own row
                             "page 1: dup -> page 3",                  // the first of three
                             "page 1: a_rather_long_name_ -> page 2"}));
}

// Names side by side that lead to the same page are one link, over the
// blanks between them too; not over a name between them that leads
// elsewhere or nowhere, nor across lines.
TEST(ReportReader, NeighboursToTheSamePageAreOneLink) {
    std::string s = header("TABLE of CONTENTS", "") + module_row("a.c", 1) + module_row("b.c", 2);
    s += "\f" + header("MODULE INTERACTION MAP", "") + kHeadings[0];
    s += map_entry("a.c", {"a.c", "a.c", "b.c", "a.c"}, true) + map_entry("b.c", {"x.c", "b.c"}, true);
    s += "\f" + header("a.c", "Page: 1") + "text\n";
    s += "\f" + header("b.c", "Page: 2") + "text\n\f";
    std::vector<std::string> map_links;
    for (const std::string& link : links(read(s))) {
        if (link.compare(0, 7, "page 1:") == 0) map_links.push_back(link);
    }
    EXPECT_EQ(map_links, (std::vector<std::string>{
                             "page 1: a.c" + spaces(17) + "a.c" + spaces(17) + "a.c -> page 2",
                             "page 1: b.c -> page 3",
                             "page 1: a.c -> page 2",  // the next line
                             "page 1: b.c -> page 3",
                             "page 1: b.c -> page 3"}));  // after x.c, which leads nowhere
}

// Module names that agree in the 19 characters the maps keep lead nowhere
// from the maps: either module could be meant.
TEST(ReportReader, ModuleNamesCutAlikeLeadNowhere) {
    const std::string one = "a_long_module_name_1.c", two = "a_long_module_name_2.c";
    std::string s = header("TABLE of CONTENTS", "") + module_row(one, 1) + module_row(two, 2);
    s += "\f" + header("MODULE INTERACTION MAP", "") + kHeadings[0];
    s += map_entry(one, {two}, true) + map_entry(two, {one}, true);
    s += "\f" + header(one, "Page: 1") + "text\n";
    s += "\f" + header(two, "Page: 2") + "text\n\f";
    std::vector<std::string> map_links;
    for (const std::string& link : links(read(s))) {
        if (link.compare(0, 7, "page 1:") == 0) map_links.push_back(link);
    }
    EXPECT_EQ(map_links, std::vector<std::string>{});
}

// A listing page header follows a blank line; the same text after another
// line of the listing is only text.
TEST(ReportReader, PageHeadersOnlyAfterABlankLine) {
    std::string s = header("TABLE of CONTENTS", "") + module_row("a.c", 1) + module_row("b.c", 2);
    s += "\f" + header("a.c", "Page: 1") + "text\n" + kDate + "\tPage: 2\n";
    s += "\f" + header("b.c", "Page: 2") + "text\n\f";
    EXPECT_EQ(outline(read(s)), (std::vector<std::string>{"a.c -> page 1", "b.c -> page 2"}));
}

// A title far wider than the paper (a path of thousands of characters) is
// read whole: the page header after it and the module row still count.
TEST(ReportReader, ATitleWiderThanThePaperKeepsItsPage) {
    const std::string name = std::string(3000, 'd') + "/x.c";
    std::string s = header("TABLE of CONTENTS", "") + module_row(name, 1) + procedure_row("f(x)", 1);
    s += "\f" + header(name, "Page: 1") + "f(x)\n\f";
    EXPECT_EQ(outline(read(s)), (std::vector<std::string>{name + " -> page 1", "  f -> page 1"}));
}

// Without page ejects (kep -c) headers stand anywhere on the printer's
// pages, and the links lead to the line where each one stands.
TEST(ReportReader, HeadersWithoutPageEjects) {
    std::string s = header("", "") + module_row("a.c", 1) + procedure_row("f(x)", 2);
    s += header("", "Page: 1") + std::string(50, '\n') + header("", "Page: 2") + "f(x)\n";
    const Read r = read(s);
    ASSERT_EQ(r.model.pages.size(), 2u);
    ASSERT_EQ(r.navigation.destinations.size(), 2u);
    EXPECT_EQ(r.navigation.destinations[0].page, 0);
    EXPECT_EQ(r.navigation.destinations[0].row, 7);
    EXPECT_EQ(r.navigation.destinations[1].page, 1);  // after the printer's own page break
    EXPECT_EQ(r.navigation.destinations[1].row, 1);
    EXPECT_EQ(outline(r), (std::vector<std::string>{"a.c -> page 0", "  f -> page 1"}));
}

// The header file's text stands below every page header.  Lines of it
// that look like a row of the table or an entry of a map are read as
// neither: the outline and the links are those of the same listing
// without it.
TEST(ReportReader, TheHeaderFilesTextIsNoRow) {
    const std::string text = "Widget library (draft)" + spaces(54) + "2\n" + spaces(10) + "Confidential\n";
    const Read plain = read(complete_listing());
    const Read with_text = read(complete_listing("Page: ", text));
    EXPECT_EQ(outline(with_text), outline(plain));
    EXPECT_EQ(links(with_text), links(plain));
}

// A page of kep's longer than the paper's (kep -l100): a procedure that
// stands on its second printed page leads there, to its definition, not
// to a declaration or a call of it with the same text before it ("f(x);"),
// nor to another definition of its name whose words before the name
// differ (both branches of an "#if").  Two rows of one text lead to the
// two definitions in turn.  Of two definitions of one name on that page,
// the maps' items lead to the one that stands first, though the sorted
// table shows the other first.
TEST(ReportReader, DefinitionsOnALaterPrintedPage) {
    std::string s = header("TABLE of CONTENTS", "") + module_row("a.c", 1);
    s += procedure_row("int dup(a)", 1) + procedure_row("int dup(b)", 1) + procedure_row("int main()", 1);
    s += procedure_row("int once(x)", 1) + procedure_row("static void pick(x)", 1);
    s += procedure_row("static inline void pick(x)", 1) + procedure_row("int twice(x)", 1) +
         procedure_row("int twice(x)", 1);
    s += "\f" + header("PROCEDURE CROSS REFERENCE MAP", "") + kHeadings[2];
    s += module_row("a.c", 1) + map_entry("dup", {}, false) + map_entry("dup", {}, false);
    s += map_entry("main", {"dup", "once"}, false) + map_entry("once", {}, false);
    for (const char* name : {"pick", "pick", "twice", "twice"}) s += map_entry(name, {}, false);
    s += "\f" + header("a.c", "Page: 1") + "int once(x);\nint dup(b)\n{\n}\n";
    s += "static void pick(x)\n{\n}\nint twice(x)\n{\n}\n" + std::string(70, '\n');
    s += "int dup(a)\n{\n}\nint main()\n{\n   once(x);\n}\nint once(x)\n{\n}\n";
    s += "static inline void pick(x)\n{\n}\nint twice(x)\n{\n}\n\f";
    const Read r = read(s);
    ASSERT_EQ(r.model.pages.size(), 4u);  // the table, the map and two printed pages of one of kep's
    EXPECT_EQ(outline(r), (std::vector<std::string>{"a.c -> page 2", "  dup -> page 3", "  dup -> page 2",
                                                    "  main -> page 3", "  once -> page 3", "  pick -> page 2",
                                                    "  pick -> page 3", "  twice -> page 2", "  twice -> page 3"}));
    std::vector<std::string> map_links;
    for (const std::string& link : links(r)) {
        if (link.compare(0, 7, "page 1:") == 0) map_links.push_back(link);
    }
    EXPECT_EQ(map_links, (std::vector<std::string>{
                             "page 1: " + shown(module_row("a.c", 1)) + " -> page 2", "page 1: dup -> page 3",
                             "page 1: dup -> page 2", "page 1: main -> page 3", "page 1: dup -> page 2",
                             "page 1: once -> page 3", "page 1: once -> page 3", "page 1: pick -> page 2",
                             "page 1: pick -> page 3", "page 1: twice -> page 2", "page 1: twice -> page 3"}));
}

// A header without a name ("(a, b)" at the outer level) has a blank entry
// in the procedure maps: the entries after it still stand for their rows.
TEST(ReportReader, AProcedureWithoutANameHasNoEntryLine) {
    std::string s = header("TABLE of CONTENTS", "") + module_row("a.c", 1);
    s += procedure_row("(a, b)", 1) + procedure_row("int alpha(x)", 1) + procedure_row("int beta(x)", 2);
    s += "\f" + header("PROCEDURE CROSS REFERENCE MAP", "") + kHeadings[2];
    s += module_row("a.c", 1) + spaces(30) + "\n" + map_entry("alpha", {"beta"}, false) + map_entry("beta", {}, false);
    s += "\f" + header("a.c", "Page: 1") + "(a, b)\nint alpha(x)\n";
    s += "\f" + header("a.c", "Page: 2") + "int beta(x)\n\f";
    std::vector<std::string> map_links;
    for (const std::string& link : links(read(s))) {
        if (link.compare(0, 7, "page 1:") == 0) map_links.push_back(link);
    }
    EXPECT_EQ(map_links, (std::vector<std::string>{"page 1: " + shown(module_row("a.c", 1)) + " -> page 2",
                                                   "page 1: alpha -> page 2", "page 1: beta -> page 3",
                                                   "page 1: beta -> page 3"}));
}

// kep -t-: no table, so the procedure map's module rows give the modules;
// procedures have no page to lead to.
TEST(ReportReader, WithoutTheTableOnlyModulesArePlaced) {
    std::string listing = complete_listing();
    listing = listing.substr(listing.find('\f') + 1);
    const Read r = read(listing);
    EXPECT_EQ(outline(r), (std::vector<std::string>{"main.c -> page 2", "util.c -> page 4"}));
    for (const std::string& link : links(r)) {
        const bool module = link.find("Module:") != std::string::npos || link.find(".c ->") != std::string::npos;
        EXPECT_TRUE(module) << link;
    }
    EXPECT_EQ(links(r).size(), 5u);
}

// With -t there is no listing: nothing to lead to.
TEST(ReportReader, WithoutTheListingNothingIsPlaced) {
    std::string listing = complete_listing();
    listing = listing.substr(0, listing.find(header("main.c", "Page: 1")));
    const Read r = read(listing);
    EXPECT_TRUE(r.navigation.outline.empty());
    EXPECT_TRUE(r.navigation.links.empty());
    EXPECT_TRUE(r.navigation.destinations.empty());
}

}  // namespace
