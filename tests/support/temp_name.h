// Names for mkstemp and mkdtemp in the directory that $TMPDIR names, or
// /tmp, so that the tests run where a machine keeps its scratch files.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// "DIR/stem-XXXXXX" and its terminator, for mkstemp or mkdtemp to fill in.
inline std::vector<char> temp_template(const char* stem) {
    const char* base = std::getenv("TMPDIR");
    const std::string text = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + "-XXXXXX";
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}
