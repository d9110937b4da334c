#include "reference.h"

#include <cstring>

namespace {

bool is_letter_or_digit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_name_char(unsigned char c) {
    return is_letter_or_digit(c) || c == '*' || c == '_';
}

// From p, which is inside a comment: past its "*/", or nullptr.
const char* past_comment(const char* p) {
    const char* end = std::strstr(p, "*/");
    return end != nullptr ? end + 2 : nullptr;
}

// From p, which is inside a string: past its closing quote, or nullptr.
const char* past_string(const char* p) {
    while (*p != '\0' && *p != '"') {
        if (*p == '\\' && p[1] != '\0') ++p;
        ++p;
    }
    return *p == '"' ? p + 1 : nullptr;
}

// From p, a single quote: past the end of the character constant, or nullptr.
const char* past_constant(const char* p) {
    const char* close = std::strchr(p + 1, '\'');
    if (close == nullptr) return nullptr;
    if (close[1] == '\'') ++close;
    return close + 1;
}

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

const char* const kKeywords[] = {
    "auto",    "break",  "case",     "cdecl",  "char",      "const", "continue", "default", "do",
    "double",  "else",   "enum",     "extern", "far",       "float", "for",      "fortran", "goto",
    "huge",    "if",     "int",      "interrupt", "long",   "near",  "pascal",   "register", "return",
    "short",   "signed", "sizeof",   "static", "struct",    "switch", "typedef", "union",   "unsigned",
    "void",    "volatile", "while",
};

}  // namespace

bool is_keyword(const std::string& name) {
    for (const char* word : kKeywords) {
        if (name == word) return true;
    }
    return false;
}

int model_track(TrackModel* m, const char* line, bool extra_lines) {
    int end_of_procedure = 0;
    const char* p = line;
    while (p != nullptr && *p != '\0') {
        if (m->in_comment) {
            p = past_comment(p);
            if (p != nullptr) m->in_comment = false;
        } else if (m->in_string) {
            p = past_string(p);
            if (p != nullptr) m->in_string = false;
        } else if (*p == '"') {
            m->in_string = true;
            ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            m->in_comment = true;
            p += 2;
        } else if (*p == '\'') {
            p = past_constant(p);
        } else if (*p == '{') {
            m->depth = static_cast<int16_t>(m->depth + 1);
            ++p;
        } else if (*p == '}') {
            m->depth = static_cast<int16_t>(m->depth - 1);
            if (m->depth == 0 && p[1] == ';') {
                p += 2;
                continue;
            }
            if (m->depth == 0 && extra_lines) end_of_procedure = 1;
            ++p;
        } else {
            ++p;
        }
    }
    return end_of_procedure;
}

std::vector<std::string> model_scan(ScanModel* m, const char* line) {
    std::vector<std::string> names;
    std::string candidate;
    const char* p = line;
    while (p != nullptr && *p != '\0') {
        if (m->in_comment) {
            p = past_comment(p);
            if (p != nullptr) {
                m->in_comment = false;
                candidate.clear();
            }
            continue;
        }
        if (m->in_string) {
            p = past_string(p);
            if (p != nullptr) m->in_string = false;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_letter_or_digit(c) || c == '_' || c == ' ') {
            candidate += static_cast<char>(c);
        } else if (c == '\t' || c == '\n' || std::strchr("!%&)*+,-.:;<=>?[]^|", c) != nullptr) {
            candidate.clear();
        } else if (c == '(') {
            std::string name = trimmed(candidate);
            if (!name.empty() && !is_keyword(name)) names.push_back(name);
            candidate.clear();
        } else if (c == '/' && p[1] == '*') {
            m->in_comment = true;
            p += 2;
            continue;
        } else if (c == '"') {
            m->in_string = true;
        } else if (c == '\'') {
            p = past_constant(p);
            continue;
        }
        ++p;
    }
    return names;
}

bool model_header(const char* line, std::string* captured) {
    enum { before_list, in_list, after_list, after_slash } phase = before_list;
    bool seen_open = false;
    captured->clear();
    for (const char* p = line; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool plain = is_name_char(c) || c == ' ';
        switch (phase) {
            case before_list:
                if (c == '(') {
                    *captured += '(';
                    seen_open = true;
                    phase = in_list;
                } else if (plain) {
                    *captured += static_cast<char>(c);
                } else if (c == '\t' || c == '\n') {
                    captured->clear();
                } else {
                    return false;
                }
                break;
            case in_list:
                if (c == ')') {
                    *captured += ')';
                    phase = after_list;
                } else if (plain || c == ',' || c == '\t' || c == '\n') {
                    *captured += static_cast<char>(c);
                } else {
                    return false;
                }
                break;
            case after_list:
                if (c == '/') phase = after_slash;
                else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
                break;
            case after_slash:
                return c == '*';
        }
    }
    return seen_open;
}
