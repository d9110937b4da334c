// The kinds of number that the program counts with, one type each, so that
// a kind can be made wider in one place.  Any subsystem may include this.
//
// The tables of files, rows, procedures and calls are 32-bit: without the
// table limits (--no-limits) they grow past 32767, and so do the lines that
// a module map counts on its one page when no entry needs a continuation.
#pragma once

#include <cstdint>
#include <type_traits>

using FileIndex = int32_t;   // a file list entry (from 0), or a number of entries
using TocIndex = int32_t;    // a table-of-contents row (from 0), or a number of rows
using ProcId = int32_t;      // a procedure of the tree (from 1; 0 is none), or a number of them
using CallIndex = int32_t;   // a call table record (from 0), or a number of records
using IdValue = int32_t;     // a value of an id list: a ProcId or a FileIndex, as wide as either
using PageNumber = int32_t;  // a page or a section number
using LineNumber = int64_t;  // a listing line number (-n): one file may hold 2^31 lines
using PageLines = int32_t;   // a number of lines counted on a page
// Braces opened minus closed: within the table limits a 16-bit counter,
// which 65536 open braces bring back to 0; without them it doesn't wrap:
// no file holds 2^63 braces (RunLimits::brace_depth_16_bits).
using BraceDepth = int64_t;

// n + 1 for a counter: at the end of its type it wraps round, as a counter
// of fixed width does, instead of overflowing.
template <typename T>
constexpr T next_number(T n) {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(n) + 1u);
}
