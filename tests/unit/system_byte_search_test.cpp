// The search for the bytes of a few kinds in a line piece: the marks found
// 16 bytes at a time are those of the plain search and of the bytes
// themselves, at every length up to a whole piece and with the bytes of a
// kind at every place; the text copied on the way is the text, and nothing
// is written past the room given.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "csource.h"
#include "page.h"

namespace {

template <char... Bytes>
bool in_kind(char c, ByteKind<Bytes...>) {
    return ((c == Bytes) || ...);
}

// The marks as a text of 0 and 1, one per byte of the text.
std::string as_bits(const ByteMarks& marks, size_t length) {
    std::string bits;
    for (size_t i = 0; i < length; ++i) bits += (marks.words[i / 64] >> (i % 64)) & 1 ? '1' : '0';
    return bits;
}

template <char... Bytes>
std::string expected_bits(const std::string& text, ByteKind<Bytes...> kind) {
    std::string bits;
    for (char c : text) bits += in_kind(c, kind) ? '1' : '0';
    return bits;
}

// A text of `length` bytes drawn from the kinds' bytes and a few others
// (NUL, a byte above 127, letters), the same for the same seed.
std::string sample_text(size_t length, uint32_t seed) {
    static const char pool[] = "\t\"/'{}(abc \\*\n\xff";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += pool[(seed >> 16) % sizeof pool];  // sizeof: the NUL is drawn too
    }
    return text;
}

template <typename Kind>
void check_kind(const std::string& text, Kind kind) {
    const size_t length = text.size();
    ByteMarks marks, plain;
    const bool any = expected_bits(text, kind).find('1') != std::string::npos;
    EXPECT_EQ(any, find_bytes(text.data(), length, kind, &marks));
    EXPECT_EQ(any, find_bytes_one_at_a_time(text.data(), length, kind, &plain));
    EXPECT_EQ(expected_bits(text, kind), as_bits(marks, length));
    EXPECT_EQ(as_bits(plain, length), as_bits(marks, length));
    EXPECT_EQ((length + 63) / 64, marks.words_used);

    // Copied on the way, into room for the text and 16 bytes more.
    char room[kMarkedBytesMax + 32];
    std::memset(room, '#', sizeof room);
    EXPECT_EQ(any, find_and_copy_bytes(text.data(), length, room, kind, &marks));
    EXPECT_EQ(expected_bits(text, kind), as_bits(marks, length));
    EXPECT_EQ(text, std::string(room, length));
    EXPECT_EQ(std::string(sizeof room - length - 16, '#'), std::string(room + length + 16, room + sizeof room));
}

TEST(ByteSearch, BlocksMarkWhatThePlainSearchMarks) {
    for (size_t length = 0; length <= kMarkedBytesMax; ++length) {
        for (uint32_t seed = 0; seed < 4; ++seed) {
            const std::string text = sample_text(length, seed * 977 + static_cast<uint32_t>(length));
            SCOPED_TRACE("length " + std::to_string(length) + " seed " + std::to_string(seed));
            check_kind(text, ListingStops{});
            check_kind(text, CallScanStops{});
        }
    }
}

TEST(ByteSearch, NextMark) {
    const std::string text = "\t\t\tx" + std::string(70, 'y') + "\t" + std::string(120, 'z') + "\t";
    ByteMarks tabs;
    find_bytes(text.data(), text.size(), ByteKind<'\t'>{}, &tabs);
    EXPECT_EQ(0u, next_mark(tabs, 0));
    EXPECT_EQ(2u, next_mark(tabs, 2));
    EXPECT_EQ(74u, next_mark(tabs, 3));   // across a word
    EXPECT_EQ(195u, next_mark(tabs, 75));  // and across two
    EXPECT_EQ(kNoMark, next_mark(tabs, 196));
    EXPECT_EQ(kNoMark, next_mark(tabs, kMarkedBytesMax));
    find_bytes("", 0, ByteKind<'\t'>{}, &tabs);
    EXPECT_EQ(kNoMark, next_mark(tabs, 0));
}

TEST(ByteSearch, FindByteAndHoldsByteAgreeWithMemchr) {
    const std::string text = sample_text(100, 7) + "!" + sample_text(40, 8);
    for (size_t from = 0; from <= text.size(); ++from) {
        for (size_t length : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, text.size() - from}) {
            if (from + length > text.size()) continue;
            EXPECT_EQ(std::memchr(text.data() + from, '!', length), find_byte(text.data() + from, length, '!'))
                << from << " " << length;
            for (char c : {'!', '\0', '\n'}) {
                EXPECT_EQ(std::memchr(text.data() + from, c, length) != nullptr,
                          holds_byte(text.data() + from, length, c))
                    << from << " " << length << " " << static_cast<int>(c);
            }
        }
    }
}

}  // namespace
