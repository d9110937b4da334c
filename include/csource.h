// C source analysis: the procedure header recognizer, the call-site scanner
// with its keyword filter, and the stores of what they find: the procedure
// tree with its id lists, the call table and the module links.
#pragma once

#include <cstdint>

#include "byte_search.h"
#include "run.h"

// ---------------------------------------------------------------- limits

constexpr int kMaxCallRecords = 6143;  // records the call table has room for
constexpr int kKeywordCount = 39;      // words of the keyword filter

// ------------------------------------------------- header recognizer

// The text captured by the last is_procedure_header; meaningful only after
// it accepted.  Room for a whole line piece.
extern char captured_header[kLinePieceChars + 1];
// The procedure the listing pass is inside (owned), or nullptr.
extern char* current_proc_name;

// 1 when the line is a procedure definition header, else 0.  On acceptance
// it writes the -n blank line and the -d overprint to current_output.
int is_procedure_header(const char* line);
// Registers the definition whose header was accepted last: its name, cut
// from captured_header (which is changed), becomes current_proc_name and
// enters the tree under the current file.  Returns its id, which is
// current_proc_id from now on.
ProcId register_procedure();
// Position in text at which the procedure name begins (its end when none).
int find_name_start(const char* text);
// text without spaces at either end, in place: returns a pointer into text.
char* trim_spaces(char* text);
// trim_spaces of a text of *length characters, terminated; *length becomes
// the trimmed text's.  Inline: the call scanner trims every candidate.
inline char* trim_spaces_of(char* text, size_t* length) {
    char* start = text;
    while (*start == ' ') ++start;
    size_t n = *length - static_cast<size_t>(start - text);
    while (n > 0 && start[n - 1] == ' ') --n;
    start[n] = '\0';
    *length = n;
    return start;
}

// 1 when c is a space, tab, line feed or carriage return, or the
// terminator; else 0.
inline int is_line_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' ? 1 : 0;
}

// ---------------------------------------------------- call-site scanner

extern bool scan_in_comment;  // the scanner is inside a /* comment
extern bool scan_in_string;   // the scanner is inside a string literal
extern const char* const keyword_table[kKeywordCount];

// The bytes that the scan stops at: a call's "(", and what opens a string,
// a character constant or a comment.  Their marks also hold the ends of
// comments and strings, where the listing printer finds them.
using CallScanStops = ByteKind<'(', '"', '\'', '/'>;

// Records the calls of one source line: length characters, terminated, at
// most a line piece.
void scan_calls(const char* line, size_t length);
// Offers one candidate name of length characters, terminated (changed in
// place by trimming).
void record_call(char* candidate, size_t length);
// Byte-wise comparison of the two texts, each without surrounding spaces.
int compare_keyword(const char* candidate, const char* word);

// ------------------------------------------------ procedure tree & lists

// One cell of an id list.
struct IdNode {
    IdNode* next;   // following cell, or nullptr
    IdValue value;  // a procedure id or a file list index
};

// The head of a list of distinct values in order of first addition;
// nullptr when empty.
using IdList = IdNode*;

struct ProcEntry {
    char* name;            // procedure name, in record_pool
    FileIndex file_index;  // file list index of its first definition
    ProcId id;             // 1, 2, ... in order of first definition
    IdList uses;           // ids of the procedures it calls
    IdList used_by;        // ids of the procedures that call it
};

struct ProcNode {
    ProcEntry* entry;  // in record_pool
    ProcNode* left;    // names that compare smaller
    ProcNode* right;   // names that compare greater
    // The same nodes in a balanced tree of the same order, which finds
    // where a new name goes (insert_proc's own).
    ProcNode* lower;
    ProcNode* higher;
    int height;        // of the balanced subtree at this node
    // The name's first four bytes, the first the highest and zeros past its
    // end, which order as strcmp orders them: the way down to a new name's
    // place compares the names themselves only where these agree.  (Four
    // fit beside the height; eight would make every node a block larger.)
    uint32_t name_prefix;
};

// The defined procedures, keyed by name (case-sensitive, unbalanced: the
// shape that inserting them one by one in order of first definition gives).
struct ProcTree {
    ProcNode* root;  // nullptr while empty
};

struct CallRecord {
    FileIndex file_index;  // file in which the call was found
    ProcId caller_id;      // current_proc_id at the call
    char* callee_name;     // trimmed candidate name, in record_pool
};

struct CallTable {
    CallRecord* records;  // room for capacity
    CallIndex count;      // records in use
    CallIndex capacity;   // kMaxCallRecords of static storage, more once the table grows past them
};

// Per file list index: the files it calls into, the files calling into it.
struct ModuleLinks {
    IdList* uses;        // room for capacity files
    IdList* used_by;     // the same
    FileIndex capacity;  // kMaxFiles of static storage, more once the file list grows past them
};

extern ProcTree proc_tree;
extern ProcId proc_id_counter;  // ids handed out so far
extern ProcId current_proc_id;  // caller id while listing; callee id while linking
extern CallTable call_table;
extern ModuleLinks module_links;

// Enters name, defined in file file_index, into the tree at *root (or
// finds it, case-sensitively: the entry keeps the file of its first
// definition).  Returns its id.  *root is proc_tree.root: the balanced
// tree that finds the new node's place holds the nodes of that one tree.
// The tree holds at most run_limits.max_toc_rows entries: each has its row
// in the table of contents, which is made first.
ProcId insert_proc(ProcNode** root, const char* name, FileIndex file_index);

// Pre-order searches: 1 on the first matching node, else 0 and nothing
// changed.  By id: the name (into a buffer with room for it), the uses and
// the used_by list.  By name ignoring case: the id and the defining file.
int find_proc_by_id(ProcNode* root, ProcId id, char* name_out);
int find_proc_by_name(ProcNode* root, const char* name, ProcId* id_out, FileIndex* file_out);
int find_uses_list(ProcNode* root, ProcId id, IdList* list_out);
int find_used_by_list(ProcNode* root, ProcId id, IdList* list_out);
// For the tests of the searches by name: a name's hash in the table that
// answers them, and what its probes took since it was last filled, and
// whether the sorted index has taken its place.
struct NameIndexStats {
    uint64_t probes;
    uint64_t steps;
    bool sorted;
};
uint32_t name_table_hash(const char* name);
NameIndexStats name_index_stats();
// The entry of caller_id gains callee_id in its uses; the entry of
// callee_id gains caller_id in its used_by.
int add_uses(ProcNode* root, ProcId caller_id, ProcId callee_id);
int add_used_by(ProcNode* root, ProcId callee_id, ProcId caller_id);

// Adds value to links[index] unless it is there already.
void add_module_link(IdList* links, FileIndex index, FileIndex value);

// Appends value to the list unless the list holds it.  A cell that can't
// be had ends the run (lists are filled after the listing pass, so the
// spool file stays).
void add_to_id_list(IdList* list, IdValue value);
// For runs past the default table sizes, called while every list is still
// empty: from now on add_to_id_list finds values and list ends through a
// hash index instead of walking the lists, which may grow long.
void index_id_lists();
// Releases the index; the lists' cells go with record_pool.
void reset_id_lists();

// Room for one more call record; for the module links of every file of
// the file list.  Either grows its table, or ends the run when memory can't
// be had: during the listing pass, and after it, with the spool file left.
void make_call_room();
void make_module_link_room(FileIndex files);

// Three-way comparison of two texts with the letters A to Z taken as a to
// z and bytes compared as unsigned values; a text that ends first is the
// smaller.  Procedure names are looked up and table rows sorted by it.
int compare_ignoring_case(const char* a, const char* b);
// The first eight bytes of text folded as compare_ignoring_case folds
// them, the first the highest, zeros past the text's end: of two texts, the
// one with the greater number is the greater, and equal numbers with a
// lowest byte of 0 are equal texts (both ended within the eight bytes).
uint64_t folded_prefix(const char* text);
// Two texts compared, as strcmp answers, by prefixes of their first bytes
// made as folded_prefix makes them (the first byte highest, zeros past the
// end; folded or not): by the prefixes where they differ, and past them by
// compare_rest() only where they agree and neither text has ended within
// them.  Inline: the table's sort and the tree's descent compare through it.
template <typename CompareRest>
inline int compare_past_prefix(uint64_t prefix_a, uint64_t prefix_b, CompareRest compare_rest) {
    if (prefix_a != prefix_b) return prefix_a > prefix_b ? 1 : -1;
    if ((prefix_a & 0xFF) == 0) return 0;  // the same text, shorter than the prefix
    return compare_rest();
}

// An owned copy of text, or nullptr when memory can't be had.
char* dup_string(const char* text);

// The procedure names, tree nodes, entries, callee names and id list cells
// of a run: hundreds of thousands in a whole code base, never released one
// by one, so they are cut from one pool that reset_csource_state releases.
extern MemoryPool record_pool;
// A copy of text (or of its first length bytes, terminated) in
// record_pool, or nullptr when memory can't be had.
char* keep_string(const char* text);
char* keep_text(const char* text, size_t length);

void reset_csource_state();
