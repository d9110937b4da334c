// The two ways printer codes reach the output.  (The golden cases pin the
// bytes of the profile that every run uses.)
#include <string>

#include <gtest/gtest.h>

#include "page.h"
#include "run.h"
#include "test_support.h"

namespace {

CodeBytes PrinterProfile::*const kCodeFields[10] = {
    &PrinterProfile::init,        &PrinterProfile::condensed,      &PrinterProfile::body_print,
    &PrinterProfile::wide_print,  &PrinterProfile::wide_end,       &PrinterProfile::bold_start,
    &PrinterProfile::bold_end,    &PrinterProfile::form_feed,      &PrinterProfile::underline_start,
    &PrinterProfile::underline_end,
};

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
