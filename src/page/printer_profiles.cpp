// The printer profiles: a fixed table of control codes for three printers,
// of which one row is active for the whole run.  Everything the program
// writes for the printer beyond plain text comes from the active row.
#include "page.h"
#include "run.h"

namespace {

// A code from a string literal, with the literal's own length (the
// terminator of the literal is not part of the code).
template <size_t N>
constexpr CodeBytes code(const char (&bytes)[N]) {
    return CodeBytes{bytes, static_cast<int16_t>(N - 1)};
}

constexpr CodeBytes kNone{"", 0};

}  // namespace

const PrinterProfile profile_table[kProfileCount] = {
    // Epson FX: ESC/P.
    {"Epson FX",
     code("\033@"),         // init
     code("\017"),          // condensed: SI
     code("\024\022"),      // body_print: DC4 (SO's wide print lasts to the line's end otherwise), DC2
     code("\016"),          // wide_print: SO
     code("\024"),          // wide_end: DC4
     code("\033E"),         // bold_start
     code("\033F"),         // bold_end
     code("\014"),          // form_feed: FF
     code("\033-\001"),     // underline_start
     code("\033-\000")},    // underline_end: ends with a 0x00 byte
    // DeskJet: PCL.  Body print 16.67 characters per inch, titles 5, so a
    // title character is about three body characters wide.
    {"DeskJet ",
     code("\033(s16.67h0B\033&a10L"),  // init
     kNone,                            // condensed
     code("\033(s16.67h0B"),           // body_print
     code("\033(s5h3B"),               // wide_print
     code("\033(s16.67h0B"),           // wide_end
     code("\033(s3B"),                 // bold_start
     code("\033(s0B"),                 // bold_end
     code("\033&l0H"),                 // form_feed
     code("\033&d2D"),                 // underline_start
     code("\033&d@")},                 // underline_end
    // Plain text: only the page eject means anything.
    {"ASCII Text", kNone, kNone, kNone, kNone, kNone, kNone, kNone, code("\014"), kNone, kNone},
};

const PrinterProfile* active_profile = &profile_table[1];

void select_printer_profile() {
    active_profile = &profile_table[run_settings.printer_index];
}

void emit_code(CodeBytes PrinterProfile::*code_field) {
    const CodeBytes& c = active_profile->*code_field;
    out_bytes(current_output, c.bytes, static_cast<size_t>(c.length));
}

void emit_form_feed() {
    if (run_settings.codes_enabled) emit_code(&PrinterProfile::form_feed);
}
