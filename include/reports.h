// Reports: the table of contents (its rows, sort and print) and the
// cross-reference linker with its four maps.
#pragma once

#include <cstdint>

#include "csource.h"

// ---------------------------------------------------------------- limits

constexpr int kMaxTocRows = 1024;  // rows the table of contents has room for, both kinds

// -------------------------------------------------------- table of contents

// Three parallel columns, one row per module and per procedure, in the
// order met.  A module row's text begins with a line feed and its page and
// proc_id stay 0; a procedure row carries its page and tree id.  Each
// column has room for capacity rows, and so has the sort's scratch column:
// kMaxTocRows of static storage, until the table grows past them.
struct TocTable {
    TocIndex count;     // rows in use
    TocIndex capacity;  // rows the columns have room for
    char** text;        // owned row texts
    PageNumber* page;   // page on which a procedure's definition was met
    ProcId* proc_id;    // tree id of a procedure row; 0 for a module row
    int* key_start;     // where a procedure row's name, its sort key, begins; 0 for a module row
};

extern TocTable toc_table;

// Either kind of row is appended only after the test of the limit: a full
// table ends the run with "too many table of contents entries" (status 1).
//
// The module row of the file being started.
void add_module_row();
// A procedure row: a copy of text, the header of a definition met on page.
// Returns the row, whose proc_id its caller sets once the procedure is
// entered (so that a full table ends the run before anything is entered).
TocIndex add_procedure_row(const char* text, PageNumber page);
// Date "%02d-%02d-%02d" (at most 9 characters) and 12-hour time (at most 8)
// of the file's directory entry (for the file being read, from its open).
void format_file_stamp(const char* name, char* date_text, char* time_text);

void sort_toc();
void print_toc();

// ---------------------------------------------------------- cross references

// Which list of a procedure a procedure map shows.
enum class ProcList { uses, used_by };

// Resolves every call record into the procedures' and the files' lists.
void link_cross_references();
// The four maps of those lists, on standard output: the module map both
// ways, then the procedure map both ways.
void print_cross_reference_maps();
void print_module_map(IdList* links, const char* heading);
void print_procedure_map(ProcList which, const char* heading);

void reset_reports_state();
