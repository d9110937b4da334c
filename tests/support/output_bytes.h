// Pieces of the program's output that many tests expect: the codes of the
// printer profile every run uses, the banner, and text as a text-mode
// stream writes it.
#pragma once

#include <string>

inline const std::string kInit = "\x1b(s16.67h0B\x1b&a10L";
inline const std::string kWide = "\x1b(s5h3B";
inline const std::string kBody = "\x1b(s16.67h0B";
inline const std::string kFormFeed = "\x1b&l0H";
inline const std::string kBanner =
    "\nKEP - A C Source Code Printing and Cross Reference Utility\nVersion 3.4  August 1991\n\n";

// Every line feed of text preceded by a carriage return.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}
