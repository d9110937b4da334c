// Classes of bytes, locale-free: one 256-entry table of bit flags, indexed
// by the byte as an unsigned char.  Letters are A-Z and a-z and digits 0-9;
// bytes 128 to 255 are in no class.  Each class is one that the program
// tests somewhere, named after where.
#pragma once

constexpr unsigned char kDigit = 1 << 0;          // 0-9
constexpr unsigned char kLowerCase = 1 << 1;      // a-z
constexpr unsigned char kHeaderName = 1 << 2;     // letter, digit, "*", "_": a name character of a procedure header
constexpr unsigned char kCallName = 1 << 3;       // letter, digit, "_", blank: joins a call's candidate name
constexpr unsigned char kCallBreak = 1 << 4;      // tab, line feed and !%&)*+,-.:;<=>?[]^|: empty the candidate
constexpr unsigned char kTrailingSpace = 1 << 5;  // blank, tab, LF, VT, FF, CR: stripped from a line's end
constexpr unsigned char kHeaderText = 1 << 6;     // a header name character or blank: before a header's "("
constexpr unsigned char kHeaderList = 1 << 7;     // the same, ",", tab or LF: in a header's parameter list

struct ByteClassTable {
    unsigned char of[256];
};

extern const ByteClassTable byte_class_table;

// The classes of c, to test with &: class_of(c) & kDigit.
inline unsigned char class_of(char c) {
    return byte_class_table.of[static_cast<unsigned char>(c)];
}

// c with a-z made A-Z; every other byte as it is.
inline char to_upper_case(char c) {
    return (class_of(c) & kLowerCase) != 0 ? static_cast<char>(c - 'a' + 'A') : c;
}
