// The byte class table of byte_classes.h, built when the program is
// compiled.
#include "byte_classes.h"

namespace {

constexpr bool in_range(int c, char first, char last) {
    return c >= first && c <= last;
}

// The scan stops at the terminator, so c = 0 matches nothing and NUL ends up in no class.
constexpr bool one_of(int c, const char* bytes) {
    for (; *bytes != '\0'; ++bytes) {
        if (c == static_cast<unsigned char>(*bytes)) return true;
    }
    return false;
}

constexpr ByteClassTable make_table() {
    ByteClassTable t{};
    for (int c = 0; c < 256; ++c) {
        const bool digit = in_range(c, '0', '9');
        const bool lower = in_range(c, 'a', 'z');
        const bool upper = in_range(c, 'A', 'Z');
        const bool letter_or_digit = digit || lower || upper;
        // Classes are bits that may overlap: '*' gets the three header classes and kCallBreak, but
        // not kCallName.
        unsigned char k = 0;
        if (digit) k |= kDigit;
        if (lower) k |= kLowerCase;
        if (letter_or_digit || one_of(c, "*_")) k |= kHeaderName;
        if (letter_or_digit || one_of(c, "*_ ")) k |= kHeaderText;
        if (letter_or_digit || one_of(c, "*_ ,\t\n")) k |= kHeaderList;
        if (letter_or_digit || one_of(c, "_ ")) k |= kCallName;
        // '(' is left out here and of kCallName too, so it has neither call bit, while a space
        // counts as kCallName.
        if (one_of(c, "\t\n!%&)*+,-.:;<=>?[]^|")) k |= kCallBreak;
        if (one_of(c, " \t\n\v\f\r")) k |= kTrailingSpace;
        t.of[c] = k;
    }
    return t;
}

}  // namespace

// A constexpr variable at namespace scope has internal linkage by default; extern lets other
// source files link to the table.
extern constexpr ByteClassTable byte_class_table = make_table();
