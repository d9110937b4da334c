// Plain, slow models of the line-level rules, written from the rules
// themselves, one character at a time, for the targets to compare the
// product with: the listing printer's tracking, the call-site scanner and
// the procedure header test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The listing printer's states across the lines of one file.
struct TrackModel {
    bool in_comment = false;
    bool in_string = false;
    int16_t depth = 0;
};
// Tracks one line; returns the end-of-procedure flag.
int model_track(TrackModel* m, const char* line, bool extra_lines);

// The scanner's states across the lines of one file.
struct ScanModel {
    bool in_comment = false;
    bool in_string = false;
};
// Scans one line; returns the names offered, trimmed, without the empty
// ones and the keywords.
std::vector<std::string> model_scan(ScanModel* m, const char* line);
bool is_keyword(const std::string& name);

// The header test of a line met outside comments and strings: true when it
// is accepted, with what it captured.
bool model_header(const char* line, std::string* captured);
