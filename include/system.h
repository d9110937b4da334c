// System services: the directory search, the free-space query, one key from
// the console, the input lists of -a and -@, and the byte streams that every
// other subsystem reads and writes through.
//
// The streams reproduce the text mode that the printer output depends on:
// reading drops a carriage return that stands directly before a line feed
// and stops for good at a Ctrl-Z byte; writing a text-mode stream turns
// every line feed into carriage return + line feed.  Printer codes are
// written with out_bytes and never translated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_search.h"
#include "counts.h"
#include "descriptor_io.h"

// ---------------------------------------------------------------- limits

constexpr int kMaxEntryName = 255;          // longest directory entry name
constexpr int kResponseLineChars = 79;      // characters the response-file reader reads at once
constexpr size_t kOutBufferSize = 1 << 16;  // bytes an output stream gathers before a write

// ------------------------------------------------------- search results

// The entry that the last successful directory search found.  A failed
// search leaves it as it was.
struct FileInfo {
    uint8_t attrib;                 // attribute bits; always 0 on this system
    uint16_t write_time;            // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
    uint16_t write_date;            // bits 15-9 years since 1980, 8-5 month, 4-0 day
    uint64_t size;                  // bytes
    char name[kMaxEntryName + 1];   // bare entry name, without its directory
};

// The allocation figures of a drive, as the free-space query reports them.
struct DiskSpace {
    uint16_t total_units;       // allocation units of the drive
    uint16_t free_units;        // free allocation units
    uint16_t sectors_per_unit;  // sectors in one unit
    uint16_t bytes_per_sector;  // bytes in one sector
};

extern FileInfo file_info;
extern DiskSpace disk_space;

// Directory search.  find_first begins a new search in place of the last;
// each call yields one entry.  0: found and the record filled; -1: none,
// record unchanged; kSearchNoMemory: a pattern with "*" or "?" needed
// memory that couldn't be had (nothing found, record unchanged).  Attribute
// 0 asks for ordinary files only.
constexpr int16_t kSearchNoMemory = -2;
struct InStream;
int16_t find_first(const char* pattern, uint16_t attribute, FileInfo* info);
int16_t find_next(FileInfo* info);
void find_close();
// find_first(name, 0, info) for the name that the stream `in` was opened by
// (in may be nullptr: then it is that look-up): what open_input_file learnt
// of the file answers it, without a second look-up, and as the file itself
// where the name holds a "*" or "?".  For standard input nothing is found.
int16_t find_opened(const char* name, const InStream* in, FileInfo* info);

// Free space of a drive (0 is the current one).  0: filled; -1: failed, unchanged.
int16_t disk_free(uint16_t drive, DiskSpace* space);
// free_units x sectors_per_unit x bytes_per_sector, kept to 32 bits.
uint32_t free_bytes(const DiskSpace* space);
// The free space of a drive in whole sectors, to 64 bits: the figure that
// disk_free and free_bytes give without their limits.  0: set; -1: failed,
// unchanged.
int16_t disk_free_bytes(uint16_t drive, uint64_t* bytes);

// One key from the console keyboard (never standard input), echoed to the
// console when it is printable: its code 0..255, or -1 when the console
// can't be read.
int16_t read_key_echo();
// Puts the console back in the mode it had before read_key_echo changed
// it, if it is changed.  Safe in a signal handler.
void restore_console_mode();

// Where a list of names is stored: names has room for capacity of them,
// and grows (grown_storage) from its static storage of fixed_capacity.
struct NameTable {
    const char** names;
    FileIndex capacity;
    FileIndex fixed_capacity;
};
// Doubles the table's room: false, with nothing changed, when memory can't
// be had.
bool grow_name_table(NameTable* table);

// The -a and -@ switches, given the whole switch text: store the names in
// the table from index 0, at most max_names of them (the table grows for
// them), and return how many.  -@ reads its file in pieces of line_chars
// characters, at most kResponseLineChars (the room of its reader); a
// larger line_chars reads every line whole, as one piece.  A failure is
// reported on standard error and returns kListFailed; memory that can't be
// had returns kListNoMemory, with nothing reported.  The caller ends the
// run then.
constexpr FileIndex kListFailed = -1;
constexpr FileIndex kListNoMemory = -2;
FileIndex expand_wildcard(const char* switch_text, NameTable* table, FileIndex max_names);
FileIndex read_response_file(const char* switch_text, NameTable* table, FileIndex max_names, int line_chars);

// --------------------------------------------- platform seams (replaceable)

// The only two places that ask the machine for memory and for the free
// space of the current directory's filesystem.  Test builds link other
// versions of them to reach the failure paths.
void* allocate_memory(size_t bytes);         // nullptr when memory can't be had
void* allocate_zeroed_memory(size_t count, size_t size);  // count elements of size bytes, all 0; nullptr likewise
void release_memory(void* block);
int query_free_space(uint64_t* free_bytes_out, uint64_t* total_bytes_out);  // 0 or -1

// ------------------------------------------------------ memory pools

// Small blocks that live until all of them are released together: the
// pool cuts them from chunks it takes from allocate_memory, the first of
// kPoolFirstChunk bytes and each twice the last, up to kPoolChunkMax.
// A block is aligned for any record.  Cheaper than a request per block
// where a run makes hundreds of thousands of them.
constexpr size_t kPoolFirstChunk = 256;
constexpr size_t kPoolChunkMax = size_t{1} << 16;

struct MemoryPool {
    unsigned char* free;  // the rest of the newest chunk
    size_t left;          // its bytes
    void* chunks;         // the newest chunk (it leads to the one before it); nullptr: none
    size_t next_chunk;    // bytes of the chunk to take next; 0: kPoolFirstChunk
};

void* pool_allocate(MemoryPool* pool, size_t bytes);  // nullptr when memory can't be had
void release_pool(MemoryPool* pool);                   // every block; the pool is as new

// ------------------------------------------------------ growing tables

// A table that outgrows its storage, of capacity elements of element_size
// bytes, moves to a block twice as large from allocate_memory, its elements
// copied and the rest zeroed; the storage it leaves is released unless it
// is the table's first, static storage of fixed_capacity elements (a table
// grows only from there, doubling).  Returns the new storage, or nullptr
// with nothing changed when memory can't be had.
void* grown_storage(void* storage, size_t element_size, int32_t capacity, int32_t fixed_capacity);
template <typename T>
T* grown_storage(T* storage, int32_t capacity, int32_t fixed_capacity) {
    return static_cast<T*>(grown_storage(static_cast<void*>(storage), sizeof(T), capacity, fixed_capacity));
}

// ------------------------------------------------------ text-mode reader

// A source of bytes read in text mode.
struct InStream {
    int fd;                  // -1 when not open
    unsigned char* buffer;   // read buffer
    int capacity;            // its size in bytes
    int start;               // first unread byte in buffer
    int end;                 // one past the last unread byte
    bool at_end;             // end of file, read error or Ctrl-Z met: no more bytes ever
    bool read_failed;        // the end came from a read error: what was read is not all
    bool owns_buffer;        // buffer came from allocate_memory and goes with the stream
    bool plain;              // the bytes read last hold no carriage return, Ctrl-Z or NUL
    // What open_input_file learnt of the file it opened (named set); for
    // any other stream named is false and the rest 0.
    bool named;
    bool regular;            // a regular file, not a pipe or a device
    uint64_t device;         // its identity
    uint64_t inode;
    uint64_t size;           // its size in bytes and time of last change then
    int64_t modified;        // (seconds since the epoch)
};

// Reads characters up to and including a line feed, at most max_chars, into
// line and terminates it.  Returns the number of characters stored; 0 means
// the input has nothing more.
int read_line_piece(InStream* in, char* line, int max_chars);
// The same piece, handed out where it lies in the read buffer when it can
// be: a piece that ends in a line feed within a buffer free of carriage
// returns, Ctrl-Z and NUL bytes.  Such a piece is returned with its line
// feed replaced by the terminator and *got not counting it; it holds no NUL
// and stays valid, and writable, until the next read.  Any other piece is
// read into line with read_line_piece, which *got then reports.  Inline:
// the source pass reads every line through it.
inline char* read_line_in_place(InStream* in, char* line, int max_chars, int* got) {
    if (in->plain && in->start < in->end) {
        char* p = reinterpret_cast<char*>(in->buffer + in->start);
        int run = in->end - in->start;
        if (run > max_chars) run = max_chars;
        char* nl = const_cast<char*>(find_byte(p, static_cast<size_t>(run), '\n'));
        if (nl != nullptr) {
            *nl = '\0';
            *got = static_cast<int>(nl - p);
            in->start += *got + 1;
            return p;
        }
    }
    *got = read_line_piece(in, line, max_chars);
    return line;
}
// Reads up to max_chars characters whatever they are; returns how many.
int read_chars(InStream* in, char* text, int max_chars);

// Opens a file for reading; a directory fails (a pipe or device is read
// like a file).  true on success; the stream then has the small default
// buffer and what the open learnt of the file.
bool open_input_file(InStream* in, const char* path);
// Gives the open stream a buffer of its own of the given size; false when
// the memory can't be had (the default buffer stays).
bool set_input_buffer(InStream* in, int bytes);
void close_input(InStream* in);
// The stream of standard input, made once and kept for the whole run.
InStream* standard_input();

// ------------------------------------------------------- buffered writer

// A sink of bytes.
struct OutStream {
    int fd;               // -1 when closed
    bool text_mode;       // line feeds written as CR LF
    bool write_failed;    // some write to fd failed
    size_t used;          // bytes waiting in buffer
    unsigned char buffer[kOutBufferSize];
};

extern OutStream spool_stream;   // the spool file while it is written
extern OutStream stdout_stream;  // standard output, text mode

void out_bytes(OutStream* out, const void* bytes, size_t length);  // untranslated
void out_text(OutStream* out, const char* text, size_t length);    // translated
void out_string(OutStream* out, const char* text);                // translated
// The text and a line end, as out_format(out, "%s\n", text) writes it,
// for a text that holds no line feed.
void out_line(OutStream* out, const char* text, size_t length);
void out_repeat(OutStream* out, char c, int count);                // translated
// Writes what is waiting; false when this or an earlier write failed.
bool out_flush(OutStream* out);
// Flushes and closes the descriptor; false on any write or close failure.
bool out_close(OutStream* out);

// The line sink: a line built straight in the stream's buffer, for a
// writer that would otherwise build it elsewhere and copy it in (the
// listing printer expands tabs there).
//
//     char* room = out_begin_line(out, max_length);
//     ... at most max_length bytes written at room ...
//     out_end_line(out, length);
//
// out_begin_line returns room for max_length bytes and a line end at the
// end of what the stream holds, writing that out first when it must;
// max_length + 2 is at most kOutBufferSize.  The room is valid until the
// next operation on the stream, and what is written there counts only once
// out_end_line takes its first length bytes (at most max_length) and a
// line end, as out_line would write them.  The bytes go out as written,
// untranslated, so they must hold no line feed.  Both are inline: the
// listing printer calls them for every line.
inline char* out_begin_line(OutStream* out, size_t max_length) {
    if (max_length + 2 > kOutBufferSize - out->used) out_flush(out);  // a failure stays remembered
    return reinterpret_cast<char*>(out->buffer + out->used);
}

inline void out_end_line(OutStream* out, size_t length) {
    unsigned char* w = out->buffer + out->used + length;
    if (out->text_mode) *w++ = '\r';
    *w++ = '\n';
    out->used = static_cast<size_t>(w - out->buffer);
}

// -------------------------------------------------------------- formatter

// Writes the decimal digits of magnitude (at least one) so that they end
// just before `end`; returns where they begin.  Two digits at a time, from
// a table of the hundred pairs.  The formatter and the listing printer's
// line numbers write their numbers with it.
inline char* put_digits_before(char* end, unsigned long magnitude) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    while (magnitude >= 100) {
        const char* pair = kPairs + 2 * (magnitude % 100);
        magnitude /= 100;
        p -= 2;
        p[0] = pair[0];
        p[1] = pair[1];
    }
    if (magnitude >= 10) {
        p -= 2;
        p[0] = kPairs[2 * magnitude];
        p[1] = kPairs[2 * magnitude + 1];
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    return p;
}

// printf-like, translated.  Understands %%, and %d %u %s with the flags
// '-' and '0', a width, a precision and the length 'l' (%lu, %ld).  The
// zeros that a width or a precision asks for stop where a number's digits
// and zeros reach kMaxFieldWidth; blanks pad a wider field.
constexpr int kMaxFieldWidth = 255;
void out_format(OutStream* out, const char* format, ...);

// A format taken apart: for each conversion, the literal text before it
// and what it asks for; the last piece holds the text after the last
// conversion.  The program's own formats are taken apart as it is compiled
// (constexpr OutFormat kName = format_pieces("...")), so that writing one
// costs its text and its conversions only, not reading the format again.
constexpr int kMaxFormatPieces = 6;

struct FormatPiece {
    int literal_start;  // the text before the conversion: where it begins in the format
    int literal_length;
    int literal_line_feeds;  // line feeds in that text
    char conversion;    // 's', 'd', 'u' or '%'; '\0': the format ends (another byte: nothing)
    bool left;          // the flag '-'
    bool zero_pad;      // the flag '0'
    bool is_long;       // the length 'l'
    int width;
    int precision;      // -1: none
};

struct OutFormat {
    const char* text;
    int piece_count;  // 0: too many conversions, taken apart as it is written
    FormatPiece pieces[kMaxFormatPieces];
};

// The piece of format that begins at `at`; returns where the next begins.
constexpr int next_format_piece(const char* format, int at, FormatPiece* piece) {
    *piece = FormatPiece{at, 0, 0, '\0', false, false, false, 0, -1};
    int p = at;
    for (; format[p] != '\0' && format[p] != '%'; ++p) {
        if (format[p] == '\n') ++piece->literal_line_feeds;
    }
    piece->literal_length = p - at;
    if (format[p] == '\0') return p;
    ++p;
    if (format[p] == '%') {
        piece->conversion = '%';
        return p + 1;
    }
    for (;; ++p) {
        if (format[p] == '-') piece->left = true;
        else if (format[p] == '0') piece->zero_pad = true;
        else break;
    }
    while (format[p] >= '0' && format[p] <= '9') piece->width = piece->width * 10 + (format[p++] - '0');
    if (format[p] == '.') {
        ++p;
        piece->precision = 0;
        while (format[p] >= '0' && format[p] <= '9') piece->precision = piece->precision * 10 + (format[p++] - '0');
    }
    if (format[p] == 'l') {
        piece->is_long = true;
        ++p;
    }
    piece->conversion = format[p];
    return format[p] == '\0' ? p : p + 1;
}

constexpr OutFormat format_pieces(const char* text) {
    OutFormat format{text, 0, {}};
    int at = 0;
    for (;;) {
        if (format.piece_count == kMaxFormatPieces) {
            format.piece_count = 0;
            return format;
        }
        FormatPiece& piece = format.pieces[format.piece_count++];
        at = next_format_piece(text, at, &piece);
        if (piece.conversion == '\0') return format;
    }
}

// out_format of a format taken apart.
void out_format(OutStream* out, const OutFormat* format, ...);

// ---------------------------------------------------------------- messages

// Formats as printf does and writes the text whole to the descriptor
// (write_whole: waiting while one set not to block is full); false when it
// can't all be written.  Messages, the usage text and what --help and
// --version write go out this way, not through the C library's streams,
// which drop what a descriptor set not to block has no room for.
bool write_formatted(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
// write_formatted to standard error, where a failure has nowhere to be told.
void put_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Put the records of this subsystem back to their start-up state:
// everything, the streams alone, the directory search alone.
void reset_system_state();
void reset_input_streams();
void reset_output_streams();
void reset_directory_search();
void reset_input_lists();
