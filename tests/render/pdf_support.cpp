// Reading a PDF back with qpdf and poppler-utils; see pdf_support.h.
#include "pdf_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "run_support.h"

namespace pdf_test {

// -------------------------------------------------------------- JSON

const Json* Json::get(const std::string& key) const {
    for (const auto& member : members) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

namespace {

struct JsonParser {
    const std::string& text;
    size_t at = 0;

    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    }

    bool literal(const char* word) {
        const std::string w(word);
        if (text.compare(at, w.size(), w) != 0) return false;
        at += w.size();
        return true;
    }

    static void put_utf8(unsigned code, std::string* out) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool hex4(unsigned* code) {
        if (at + 4 > text.size()) return false;
        *code = static_cast<unsigned>(std::strtoul(text.substr(at, 4).c_str(), nullptr, 16));
        at += 4;
        return true;
    }

    bool string(std::string* out) {
        if (text[at] != '"') return false;
        ++at;
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at >= text.size()) return false;
            c = text[at++];
            switch (c) {
                case 'n': *out += '\n'; break;
                case 't': *out += '\t'; break;
                case 'r': *out += '\r'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(&code)) return false;
                    if (code >= 0xD800 && code < 0xDC00 && literal("\\u")) {
                        unsigned low = 0;
                        if (!hex4(&low)) return false;
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(code, out);
                    break;
                }
                default: *out += c; break;
            }
        }
        if (at >= text.size()) return false;
        ++at;
        return true;
    }

    bool value(Json* v) {
        blanks();
        if (at >= text.size()) return false;
        const char c = text[at];
        if (c == '{') {
            v->kind = Json::Kind::object;
            ++at;
            blanks();
            if (at < text.size() && text[at] == '}') return ++at, true;
            for (;;) {
                blanks();
                std::string key;
                if (at >= text.size() || !string(&key)) return false;
                blanks();
                if (at >= text.size() || text[at++] != ':') return false;
                v->members.emplace_back(key, Json{});
                if (!value(&v->members.back().second)) return false;
                blanks();
                if (at >= text.size()) return false;
                if (text[at] == ',') { ++at; continue; }
                if (text[at] == '}') return ++at, true;
                return false;
            }
        }
        if (c == '[') {
            v->kind = Json::Kind::array;
            ++at;
            blanks();
            if (at < text.size() && text[at] == ']') return ++at, true;
            for (;;) {
                v->items.emplace_back();
                if (!value(&v->items.back())) return false;
                blanks();
                if (at >= text.size()) return false;
                if (text[at] == ',') { ++at; continue; }
                if (text[at] == ']') return ++at, true;
                return false;
            }
        }
        if (c == '"') {
            v->kind = Json::Kind::string;
            return string(&v->string);
        }
        if (literal("true")) { v->kind = Json::Kind::boolean; v->boolean = true; return true; }
        if (literal("false")) { v->kind = Json::Kind::boolean; return true; }
        if (literal("null")) return true;
        char* end = nullptr;
        v->number = std::strtod(text.c_str() + at, &end);
        if (end == text.c_str() + at) return false;
        v->kind = Json::Kind::number;
        at = static_cast<size_t>(end - text.c_str());
        return true;
    }
};

// The program's full path when it is on PATH, else empty.
std::string on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

kep_test::RunResult run_tool(const std::string& tool, const std::vector<std::string>& args) {
    kep_test::RunRequest request;
    request.program = on_path(tool);
    request.args = args;
    request.timeout_seconds = 120;
    return kep_test::run(request);
}

double number_at(const Json* array, size_t i) {
    return array != nullptr && i < array->items.size() ? array->items[i].number : 0;
}

// qpdf writes strings as "u:TEXT" (or "b:HEX").
std::string pdf_string(const Json* value) {
    if (value == nullptr) return {};
    const std::string& s = value->string;
    return s.compare(0, 2, "u:") == 0 ? s.substr(2) : s;
}

struct Objects {
    const Json* table = nullptr;  // "obj:N 0 R" -> {"value": ...}
    const Json* value(const std::string& reference) const {
        const Json* entry = table == nullptr ? nullptr : table->get("obj:" + reference);
        return entry == nullptr ? nullptr : entry->get("value");
    }
    const Json* trailer() const {
        const Json* entry = table == nullptr ? nullptr : table->get("trailer");
        return entry == nullptr ? nullptr : entry->get("value");
    }
};

// Every name of a name tree with its destination array.
void collect_names(const Objects& objects, const Json* node, std::map<std::string, const Json*>* names) {
    if (node == nullptr) return;
    if (node->kind == Json::Kind::string) node = objects.value(node->string);
    if (node == nullptr) return;
    if (const Json* list = node->get("/Names")) {
        for (size_t i = 0; i + 1 < list->items.size(); i += 2) {
            const Json* d = &list->items[i + 1];
            if (d->kind == Json::Kind::string) d = objects.value(d->string);
            if (d != nullptr && d->kind == Json::Kind::object) d = d->get("/D");
            (*names)[pdf_string(&list->items[i])] = d;
        }
    }
    if (const Json* kids = node->get("/Kids")) {
        for (const Json& kid : kids->items) collect_names(objects, &kid, names);
    }
}

void collect_outline(const Json* items, int level, std::vector<OutlineItem>* outline) {
    if (items == nullptr) return;
    for (const Json& item : items->items) {
        const Json* title = item.get("title");
        const Json* page = item.get("destpageposfrom1");
        outline->push_back(OutlineItem{title != nullptr ? title->string : "", level,
                                       page != nullptr && page->kind == Json::Kind::number
                                           ? static_cast<int>(page->number)
                                           : 0});
        collect_outline(item.get("kids"), level + 1, outline);
    }
}

std::string decode_entities(const std::string& text) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool done = false;
        for (const auto& e : kEntities) {
            const std::string name(e.first);
            if (text.compare(i, name.size(), name) == 0) {
                out += e.second;
                i += name.size() - 1;
                done = true;
                break;
            }
        }
        if (!done) out += text[i];
    }
    return out;
}

double attribute(const std::string& tag, const std::string& name) {
    const size_t at = tag.find(" " + name + "=\"");
    return at == std::string::npos ? 0 : std::strtod(tag.c_str() + at + name.size() + 3, nullptr);
}

}  // namespace

bool parse_json(const std::string& text, Json* value) {
    JsonParser parser{text};
    if (!parser.value(value)) return false;
    parser.blanks();
    return parser.at == text.size();
}

// -------------------------------------------------------------- PDF

std::string missing_tools() {
    std::string missing;
    for (const char* tool : {"qpdf", "pdftotext", "pdfinfo", "pdffonts", "pdftoppm"}) {
        if (on_path(tool).empty()) missing += std::string(missing.empty() ? "" : " ") + tool;
    }
    return missing;
}

std::string qpdf_problems(const std::string& pdf) {
    const kep_test::RunResult r = run_tool("qpdf", {"--check", pdf});
    if (r.exited && r.status == 0 && r.err.empty() && r.out.find("WARNING") == std::string::npos &&
        r.out.find("No syntax or stream encoding errors found") != std::string::npos)
        return {};
    return "qpdf --check: " + r.describe() + "\n" + r.out + r.err;
}

PdfFacts read_pdf(const std::string& pdf) {
    PdfFacts facts;
    const kep_test::RunResult r = run_tool("qpdf", {"--json=2", pdf});
    Json json;
    if (!r.exited || r.status != 0 || !parse_json(r.out, &json)) {
        facts.error = "qpdf --json=2 " + pdf + ": " + r.describe() + " " + r.err;
        return facts;
    }
    Objects objects;
    const Json* qpdf = json.get("qpdf");
    if (qpdf != nullptr && qpdf->items.size() > 1) objects.table = &qpdf->items[1];
    const Json* pages = json.get("pages");
    if (pages == nullptr || objects.table == nullptr) {
        facts.error = "no pages or objects in qpdf's JSON";
        return facts;
    }
    facts.pages = static_cast<int>(pages->items.size());
    std::map<std::string, int> page_number;
    for (int i = 0; i < facts.pages; ++i) page_number[pages->items[i].get("object")->string] = i + 1;

    // The named destinations: the catalog's /Names /Dests tree.
    std::map<std::string, const Json*> names;
    const Json* trailer = objects.trailer();
    const Json* root = trailer != nullptr ? trailer->get("/Root") : nullptr;
    const Json* catalog = root != nullptr ? objects.value(root->string) : nullptr;
    const Json* name_dict = catalog != nullptr ? catalog->get("/Names") : nullptr;
    if (name_dict != nullptr && name_dict->kind == Json::Kind::string) name_dict = objects.value(name_dict->string);
    if (name_dict != nullptr) collect_names(objects, name_dict->get("/Dests"), &names);

    for (int i = 0; i < facts.pages; ++i) {
        const Json* page = objects.value(pages->items[i].get("object")->string);
        const Json* box = page != nullptr ? page->get("/MediaBox") : nullptr;
        const double height = number_at(box, 3);
        if (i == 0) {
            facts.width = number_at(box, 2);
            facts.height = height;
        }
        const Json* annots = page != nullptr ? page->get("/Annots") : nullptr;
        if (annots != nullptr && annots->kind == Json::Kind::string) annots = objects.value(annots->string);
        if (annots == nullptr) continue;
        for (const Json& reference : annots->items) {
            const Json* annot = objects.value(reference.string);
            if (annot == nullptr || annot->get("/Subtype") == nullptr || annot->get("/Subtype")->string != "/Link")
                continue;
            const Json* rect = annot->get("/Rect");
            Link link{i + 1, number_at(rect, 0), height - number_at(rect, 3), number_at(rect, 2),
                      height - number_at(rect, 1), 0};
            auto found = names.find(pdf_string(annot->get("/Dest")));
            if (found != names.end() && found->second != nullptr && !found->second->items.empty()) {
                auto target = page_number.find(found->second->items[0].string);
                if (target != page_number.end()) link.target = target->second;
            }
            facts.links.push_back(link);
        }
    }
    collect_outline(json.get("outlines"), 0, &facts.outline);
    facts.ok = true;
    return facts;
}

std::vector<std::string> page_texts(const std::string& pdf) {
    const kep_test::RunResult r = run_tool("pdftotext", {"-layout", pdf, "-"});
    std::vector<std::string> pages;
    std::string page;
    for (char c : r.out) {
        if (c == '\f') {
            pages.push_back(page);
            page.clear();
        } else {
            page += c;
        }
    }
    return pages;
}

std::vector<Word> page_words(const std::string& pdf) {
    const kep_test::RunResult r = run_tool("pdftotext", {"-bbox", pdf, "-"});
    std::vector<Word> words;
    int page = 0;
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<page ") != std::string::npos) ++page;
        const size_t open = line.find("<word ");
        if (open == std::string::npos) continue;
        const size_t text_start = line.find('>', open) + 1;
        const size_t text_end = line.find("</word>", text_start);
        const std::string tag = line.substr(open, text_start - open);
        words.push_back(Word{page, attribute(tag, "xMin"), attribute(tag, "yMin"), attribute(tag, "xMax"),
                             attribute(tag, "yMax"), decode_entities(line.substr(text_start, text_end - text_start))});
    }
    return words;
}

std::vector<std::string> embedded_fonts(const std::string& pdf) {
    const kep_test::RunResult r = run_tool("pdffonts", {pdf});
    std::vector<std::string> names;
    std::stringstream lines(r.out);
    bool past_header = false;  // a line of names, then one of dashes
    for (std::string line; std::getline(lines, line);) {
        if (!past_header) {
            past_header = line.compare(0, 4, "----") == 0;
            continue;
        }
        std::string name = line.substr(0, line.find(' '));
        const size_t tag = name.find('+');
        if (tag != std::string::npos) name.erase(0, tag + 1);
        if (!name.empty()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::stringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::pair<int, int> inked_columns(const std::string& pdf) {
    const kep_test::RunResult r = run_tool("pdftoppm", {"-r", "72", "-gray", "-singlefile", "-f", "1", "-l", "1", pdf});
    int width = 0, height = 0, depth = 0, used = 0;
    if (!r.exited || r.status != 0 || std::sscanf(r.out.c_str(), "P5 %d %d %d%n", &width, &height, &depth, &used) != 3)
        return {-1, -1};
    const size_t start = static_cast<size_t>(used) + 1;  // past the one blank after the header
    if (width <= 0 || height <= 0 || r.out.size() < start + static_cast<size_t>(width) * static_cast<size_t>(height))
        return {-1, -1};
    int first = -1, last = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = start + static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            if (static_cast<unsigned char>(r.out[at]) >= 200) continue;
            if (first < 0 || x < first) first = x;
            last = std::max(last, x);
        }
    }
    return {first, last};
}

}  // namespace pdf_test
