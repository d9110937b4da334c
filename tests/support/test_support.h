// Support for unit tests that drive single operations in-process.
#pragma once

#include <string>

#include "run.h"

// Puts every program-wide record back to its start-up state and then sets
// up what a run has after its options are read with no switches: program
// name "KEP", body lines 56, page 1, the DeskJet profile active.
// Standard output and the spool stream write into memory (see captured).
void reset_for_test();

// Makes stream write into an anonymous in-memory file, in text mode.
void capture_stream(OutStream* stream);
// Everything written to stream since capture_stream (flushed first).
std::string captured(OutStream* stream);
// Forgets what stream captured so far.
void clear_captured(OutStream* stream);

// Bytes rendered visibly for failure messages: ^[ for ESC, ^M for CR,
// \n for line feed, \xNN for other bytes outside printable ASCII.
std::string visible(const std::string& bytes);
