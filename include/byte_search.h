// Searches of a line piece for bytes, 16 at a time: the first of one byte
// (the reader's line ends), and where in the piece the bytes of a kind
// stand, found for the whole piece at once, one bit per byte.  A reader of
// the line then goes from one marked byte to the next without looking at
// the bytes in between: the listing printer from tab to tab and to the
// bytes that open or close comments, strings and braces, the call scanner
// from one "(" or opening of a literal or a comment to the next.
//
// The bytes are compared 16 at a time with SSE2, which every x86-64 has,
// and one at a time elsewhere; both ways give the same marks, made from the
// same list of the kind's bytes.  Nothing past the piece is read: its last
// 16 bytes are read again to finish a piece that isn't a multiple of 16
// long, and a piece shorter than 16 is put together from loads within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first byte c in [text, text + length), or nullptr: memchr, but inline
// and 16 bytes at a time for the short distances of a line, where the call
// costs more than the search (the reader's search for line ends: 2% of a
// run's instructions on the big file of the benchmark).
inline const char* find_byte(const char* text, size_t length, char c) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; length >= 16; text += 16, length -= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
        if (hits != 0) return text + __builtin_ctz(hits);
    }
#endif
    return static_cast<const char*>(std::memchr(text, c, length));
}

// How many bytes c the text [text, text + length) begins with: a line's
// leading tabs, 16 at a time (a byte-by-byte count of them was 4% of a
// run's instructions on the big file of the benchmark).
inline size_t count_leading(const char* text, size_t length, char c) {
    size_t at = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    for (; at + 16 <= length; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted))) & 0xFFFFu;
        if (others != 0) return at + static_cast<size_t>(__builtin_ctz(others));
    }
#endif
    while (at < length && text[at] == c) ++at;
    return at;
}

// Bytes a search marks at most: a line piece of 255 characters and its
// terminator.
constexpr size_t kMarkedBytesMax = 256;
// What next_mark returns when no byte is marked from where it looks on.
constexpr size_t kNoMark = kMarkedBytesMax;

// One bit per byte: bit i % 64 of words[i / 64] for byte i, in the words
// that cover the bytes searched.
struct ByteMarks {
    uint64_t words[kMarkedBytesMax / 64];
    size_t words_used;  // words[0 .. words_used) hold the marks; the others mean nothing
};

// A kind of byte: the byte values listed.  None of them is 0.
template <char... Bytes>
struct ByteKind {
    static_assert(((Bytes != '\0') && ...), "a kind never holds the terminator");
};

// The position of the first marked byte at or after from; kNoMark when
// there is none.
inline size_t next_mark(const ByteMarks& marks, size_t from) {
    size_t w = from / 64;
    if (w >= marks.words_used) return kNoMark;
    uint64_t bits = marks.words[w] & (~uint64_t{0} << (from % 64));
    while (bits == 0) {
        if (++w == marks.words_used) return kNoMark;
        bits = marks.words[w];
    }
    return w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
}

namespace byte_search {

template <char... Bytes>
constexpr bool is_of_kind(char c, ByteKind<Bytes...>) {
    return ((c == Bytes) || ...);
}

// Words enough for length bytes, not yet written; returns the length that
// the marks can cover.
inline size_t size_marks(ByteMarks* marks, size_t length) {
    if (length > kMarkedBytesMax) length = kMarkedBytesMax;
    marks->words_used = (length + 63) / 64;
    return length;
}

// No marks yet, in words enough for length bytes; returns the length that
// the marks can cover.
inline size_t start_marks(ByteMarks* marks, size_t length) {
    *marks = ByteMarks{};
    return size_marks(marks, length);
}

#if defined(__SSE2__)
// A text shorter than 16 bytes as a block, zeros after it, read without
// going past it: two loads of 8 or of 4 bytes that meet or overlap, the
// second shifted into place, or below 4 bytes the first, middle and last.
// (Copied out to a block in memory first, the text took a call or a string
// move, and the block was then read whole from bytes just written apart:
// twice the time of the search of a short line.)
inline __m128i load_short(const char* text, size_t length) {
    uint64_t low = 0;
    uint64_t high = 0;
    if (length >= 8) {
        std::memcpy(&low, text, 8);
        if (length > 8) {
            std::memcpy(&high, text + length - 8, 8);
            high >>= 8 * (16 - length);  // past the bytes that low holds
        }
    } else if (length >= 4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, text, 4);
        std::memcpy(&last, text + length - 4, 4);
        low = first | uint64_t{last} << 8 * (length - 4);
    } else if (length > 0) {
        const auto byte = [text](size_t i) { return uint64_t{static_cast<unsigned char>(text[i])} << 8 * i; };
        low = byte(0) | byte(length / 2) | byte(length - 1);
    }
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Bit i: byte i of the block is of the kind.
template <char... Bytes>
inline uint64_t block_marks(__m128i block, ByteKind<Bytes...>) {
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Bytes)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The marks of the kind among the first length bytes of text, length at
// most kMarkedBytesMax, and the text copied to dest unless it is nullptr.
// Each word that the length needs is written whole, so the marks need not
// be cleared first.
// The bits of a word are gathered in a register, a block of 16 bytes at a
// time; the last block that a text not a multiple of 16 long ends in is
// read as its last 16 bytes, or by load_short when the text is shorter
// than 16 (and then written to dest whole).
// Returns whether any byte is marked.
template <typename Kind>
inline bool find_in_blocks(const char* text, size_t length, char* dest, Kind kind, ByteMarks* marks) {
    uint64_t bits = 0;
    uint64_t any = 0;
    size_t at = 0;
    auto add = [&](__m128i block, int shift) {
        bits |= (block_marks(block, kind) >> shift) << (at % 64);
        if (at % 64 == 48 || at + 16 >= length) {
            marks->words[at / 64] = bits;
            any |= bits;
            bits = 0;
        }
    };
    auto put = [dest](size_t to, __m128i block) {
        if (dest != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + to), block);
    };
    for (; at + 16 <= length; at += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        add(block, 0);
        put(at, block);
    }
    if (at == length) return any != 0;
    if (length >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16));
        add(block, static_cast<int>(16 - (length - at)));
        put(length - 16, block);
        return any != 0;
    }
    const __m128i block = load_short(text, length);
    add(block, 0);
    put(0, block);
    return any != 0;
}
#endif

}  // namespace byte_search

// Whether the byte c stands in [text, text + length): find_byte without
// the place, and without a call of memchr for a text shorter than 16 (the
// formatter's pieces, where the call costs more than the search).
inline bool holds_byte(const char* text, size_t length, char c) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(c);
    const auto hits = [wanted](__m128i block) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    };
    if (length < 16) return (hits(byte_search::load_short(text, length)) & ((1u << length) - 1)) != 0;
    size_t at = 0;
    for (; at + 16 <= length; at += 16) {
        if (hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at))) != 0) return true;
    }
    return at < length && hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16))) != 0;
#else
    return std::memchr(text, c, length) != nullptr;
#endif
}

// The marks of the bytes of the kind among the first length bytes of text
// (at most kMarkedBytesMax), one byte at a time.  find_bytes gives the
// same; this is its plain form, which the tests compare it with.
// Each returns whether any byte is marked.
template <char... Bytes>
bool find_bytes_one_at_a_time(const char* text, size_t length, ByteKind<Bytes...> kind, ByteMarks* marks) {
    length = byte_search::start_marks(marks, length);
    bool any = false;
    for (size_t i = 0; i < length; ++i) {
        if (!byte_search::is_of_kind(text[i], kind)) continue;
        marks->words[i / 64] |= uint64_t{1} << (i % 64);
        any = true;
    }
    return any;
}

template <char... Bytes>
inline bool find_bytes(const char* text, size_t length, ByteKind<Bytes...> kind, ByteMarks* marks) {
#if defined(__SSE2__)
    length = byte_search::size_marks(marks, length);
    return byte_search::find_in_blocks(text, length, nullptr, kind, marks);
#else
    return find_bytes_one_at_a_time(text, length, kind, marks);
#endif
}

// The marks of find_bytes, with the text copied to dest on the way; dest
// has room for the text and 16 bytes more, which may be written over.
template <char... Bytes>
inline bool find_and_copy_bytes(const char* text, size_t length, char* dest, ByteKind<Bytes...> kind,
                                ByteMarks* marks) {
#if defined(__SSE2__)
    length = byte_search::size_marks(marks, length);
    return byte_search::find_in_blocks(text, length, dest, kind, marks);
#else
    std::memcpy(dest, text, length < kMarkedBytesMax ? length : kMarkedBytesMax);
    return find_bytes_one_at_a_time(text, length, kind, marks);
#endif
}
