// The printer profile table, byte for byte, and the two ways codes reach the
// output.
#include <string>

#include <gtest/gtest.h>

#include "page.h"
#include "run.h"
#include "test_support.h"

namespace {

std::string code_text(const CodeBytes& code) {
    return std::string(code.bytes, static_cast<size_t>(code.length));
}

struct ProfileRow {
    const char* name;
    std::string codes[10];  // init .. underline_end, in field order
};

const ProfileRow kExpectedRows[kProfileCount] = {
    {"Epson FX",
     {std::string("\x1b@"), std::string("\x0f"), std::string("\x12"), std::string("\x0e"), std::string("\x14"),
      std::string("\x1b" "E"), std::string("\x1b" "F"), std::string("\x0c"), std::string("\x1b-\x01", 3),
      std::string("\x1b-\x00", 3)}},
    {"DeskJet ",
     {std::string("\x1b(s16.67h0B\x1b&a10L"), std::string(), std::string("\x1b(s16.67h0B"),
      std::string("\x1b(s5h3B"), std::string("\x1b(s16.67h0B"), std::string("\x1b(s3B"), std::string("\x1b(s0B"),
      std::string("\x1b&l0H"), std::string("\x1b&d2D"), std::string("\x1b&d@")}},
    {"ASCII Text",
     {std::string(), std::string(), std::string(), std::string(), std::string(), std::string(), std::string(),
      std::string("\x0c"), std::string(), std::string()}},
};

CodeBytes PrinterProfile::*const kCodeFields[10] = {
    &PrinterProfile::init,        &PrinterProfile::condensed,      &PrinterProfile::body_print,
    &PrinterProfile::wide_print,  &PrinterProfile::wide_end,       &PrinterProfile::bold_start,
    &PrinterProfile::bold_end,    &PrinterProfile::form_feed,      &PrinterProfile::underline_start,
    &PrinterProfile::underline_end,
};

TEST(PageProfiles, TableRowsAreByteExact) {
    // The lengths pin the codes that hold a 0x00 byte or are empty.
    const int lengths[kProfileCount][10] = {
        {2, 1, 1, 1, 1, 2, 2, 1, 3, 3},
        {17, 0, 11, 7, 11, 5, 5, 5, 5, 4},
        {0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
    };
    for (int row = 0; row < kProfileCount; ++row) {
        const PrinterProfile& profile = profile_table[row];
        EXPECT_STREQ(kExpectedRows[row].name, profile.name) << "row " << row;
        for (int field = 0; field < 10; ++field) {
            const CodeBytes& code = profile.*kCodeFields[field];
            EXPECT_EQ(lengths[row][field], code.length) << "row " << row << " field " << field;
            EXPECT_EQ(visible(kExpectedRows[row].codes[field]), visible(code_text(code)))
                << "row " << row << " field " << field;
        }
    }
}

TEST(PageProfiles, EveryRunSelectsTheDeskJetRow) {
    reset_for_test();
    run_settings.printer_index = 1;
    select_printer_profile();
    EXPECT_EQ(&profile_table[1], active_profile);
}

// emit_code writes the whole code, untranslated and whatever -c says; the
// Epson underline end is three bytes, the last a 0x00.
TEST(PageProfiles, EmitCodeWritesEveryByteEvenWithCodesOff) {
    reset_for_test();
    run_settings.codes_enabled = 0;
    run_settings.printer_index = 0;
    select_printer_profile();
    emit_code(&PrinterProfile::underline_start);
    emit_code(&PrinterProfile::underline_end);
    emit_code(&PrinterProfile::init);
    EXPECT_EQ(visible(std::string("\x1b-\x01\x1b-\x00\x1b@", 8)), visible(captured(&spool_stream)));

    reset_for_test();
    run_settings.printer_index = 2;
    select_printer_profile();
    for (CodeBytes PrinterProfile::*field : kCodeFields) {
        if (field != &PrinterProfile::form_feed) emit_code(field);
    }
    EXPECT_EQ("", captured(&spool_stream));
}

TEST(PageProfiles, FormFeedOnlyWhileCodesAreEnabled) {
    struct Case {
        int printer_index;
        int codes_enabled;
        std::string expected;
    };
    const Case cases[] = {
        {1, 1, "\x1b&l0H"},
        {1, 0, ""},
        {0, 1, "\x0c"},
        {2, 1, "\x0c"},
        {2, 0, ""},
    };
    for (const Case& c : cases) {
        reset_for_test();
        run_settings.printer_index = static_cast<int16_t>(c.printer_index);
        run_settings.codes_enabled = static_cast<int16_t>(c.codes_enabled);
        select_printer_profile();
        emit_form_feed();
        EXPECT_EQ(visible(c.expected), visible(captured(&spool_stream)))
            << "row " << c.printer_index << " codes " << c.codes_enabled;
    }
}

}  // namespace
