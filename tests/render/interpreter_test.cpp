// The stream interpreter from tables: byte sequences and the pages of runs
// they print, as a printer would (positions, pitch, bold, underline, page
// breaks), damaged and cut sequences included; and the same pages whatever
// pieces the stream comes in.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render.h"

namespace {

// append_utf8 adds to the string it is given, so an empty one is passed and returned. This lets
// dump and the overprint test use a character as a value.
std::string utf8(char32_t c) {
    std::string out;
    append_utf8(c, &out);
    return out;
}

// The pages as text, one run a line: "page 0" then "  row x pitch [bold]
// [underline] 'text'", positions in inches from the logical page's edge.
std::string dump(const PageModel& model) {
    std::string out;
    char line[160];
    for (size_t p = 0; p < model.pages.size(); ++p) {
        const RenderPage& page = model.pages[p];
        out += "page " + std::to_string(p) + "\n";
        for (const TextRun& run : page.runs) {
            std::snprintf(line, sizeof line, "  %d %.3f %.2f%s%s '", run.row, run.x, run.pitch, run.bold ? " bold" : "",
                          run.underline ? " underline" : "");
            out += line;
            for (uint32_t k = 0; k < run.count; ++k) out += utf8(page_char(page, run.first + k));
            out += "'\n";
        }
    }
    return out;
}

// Takes a std::string, so the length comes from size() and a 0x00 byte in the stream doesn't end
// it. Letter is the default paper, and the page break case in the table counts on its 60 lines.
PageModel interpret(const std::string& bytes, Paper paper = Paper::letter) {
    return interpret_stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), paper);
}

// One row of the table: the bytes fed in and the exact dump expected. The name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct Case {
    const char* name;
    std::string bytes;
    std::string pages;
};

// Bytes of a literal that may hold 0x00, all of them.
template <size_t N>
std::string B(const char (&bytes)[N]) {
    // N counts the literal's closing zero, hence N - 1. The ordinary conversion from a char
    // pointer would stop at the first 0x00 and lose the rest of the case.
    return std::string(bytes, N - 1);
}

// Sets 16.67 characters per inch and a left margin of 10 columns. 10 / 16.67 is 0.600, the x at
// which lines start in the cases that use it.
const std::string kInit = "\x1b(s16.67h0B\x1b&a10L";  // kep's PCL initialisation

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Text, lines and the cursor.
        {"plain_text", "ab", "page 0\n  0 0.000 16.67 'ab'\n"},
        {"cr_lf", "ab\r\ncd", "page 0\n  0 0.000 16.67 'ab'\n  1 0.000 16.67 'cd'\n"},
        {"bare_line_feed_keeps_the_column", "ab\ncd", "page 0\n  0 0.000 16.67 'ab'\n  1 0.120 16.67 'cd'\n"},
        {"blank_lines_count", "a\r\n\r\n\r\nb", "page 0\n  0 0.000 16.67 'a'\n  3 0.000 16.67 'b'\n"},
        {"left_margin_in_columns_of_the_pitch", kInit + "\r\nx", "page 0\n  1 0.600 16.67 'x'\n"},
        {"cr_goes_back_to_the_margin", kInit + "abc\r\nd", "page 0\n  0 0.600 16.67 'abc'\n  1 0.600 16.67 'd'\n"},
        {"tab_stops_every_8_cells", "a\tb\t\tc", "page 0\n  0 0.000 16.67 'a'\n  0 0.480 16.67 'b'\n  0 1.440 16.67 'c'\n"},
        {"tab_stops_count_from_the_margin", kInit + "\r\n\tx", "page 0\n  1 1.080 16.67 'x'\n"},
        {"tab_after_large_print_in_body_cells", "\x1b(s5h3BTitle\x1b(s16.67h0B\tdate",
         "page 0\n  0 0.000 5.00 bold 'Title'\n  0 1.440 16.67 'date'\n"},
        {"back_space_overprints", "ab\bc", "page 0\n  0 0.000 16.67 'ab'\n  0 0.060 16.67 'c'\n"},
        {"back_space_stops_at_the_margin", "\b\bab", "page 0\n  0 0.000 16.67 'ab'\n"},
        {"other_control_bytes_print_nothing", B("a\x01\x7f\x0e\x0f\x12\x14\x00" "b"),
         "page 0\n  0 0.000 16.67 'ab'\n"},

        // Print attributes.
        {"large_print_is_bold_at_5_per_inch", "\x1b(s5h3BTitle\x1b(s16.67h0Bdate",
         "page 0\n  0 0.000 5.00 bold 'Title'\n  0 1.000 16.67 'date'\n"},
        {"underline_on_and_off", "\x1b&d2Dab\x1b&d@cd", "page 0\n  0 0.000 16.67 underline 'ab'\n  0 0.120 16.67 'cd'\n"},
        {"any_positive_stroke_weight_is_bold", "\x1b(s1Ba\x1b(s-3Bb",
         "page 0\n  0 0.000 16.67 bold 'a'\n  0 0.060 16.67 'b'\n"},
        {"stroke_weight", "\x1b(s3Bab\x1b(s0Bc", "page 0\n  0 0.000 16.67 bold 'ab'\n  0 0.120 16.67 'c'\n"},
        {"same_text_again_is_double_struck", "int foo\rint foo(a)",
         "page 0\n  0 0.000 16.67 bold 'int foo'\n  0 0.420 16.67 '(a)'\n"},
        {"other_text_over_text_keeps_both", "ab\rxb", "page 0\n  0 0.000 16.67 'a'\n  0 0.000 16.67 'x'\n  0 0.060 16.67 bold 'b'\n"},

        // Pages.
        {"pcl_page_eject", "a\x1b&l0Hb", "page 0\n  0 0.000 16.67 'a'\npage 1\n  0 0.000 16.67 'b'\n"},
        {"form_feed_ejects_and_keeps_the_column", "a\fb", "page 0\n  0 0.000 16.67 'a'\npage 1\n  0 0.060 16.67 'b'\n"},
        {"eject_of_an_empty_page_adds_none", "\x1b&l0H\f" + kInit + "\x1b&l0Ha\f\f\x1b&l0H", "page 0\n  0 0.600 16.67 'a'\n"},
        {"line_feeds_alone_make_no_page", std::string(200, '\n') + "\fa", "page 0\n  0 0.000 16.67 'a'\n"},
        {"printer_breaks_the_page_after_60_lines", "a" + std::string(59, '\n') + "b\nc",
         "page 0\n  0 0.000 16.67 'a'\n  59 0.060 16.67 'b'\npage 1\n  0 0.120 16.67 'c'\n"},
        {"reset_ejects_and_sets_10_per_inch", "a\x1b" "Eb", "page 0\n  0 0.000 16.67 'a'\npage 1\n  0 0.000 10.00 'b'\n"},

        // Escape sequences skipped whole.
        {"combined_parameterised_sequence", "\x1b*c100a5b0Px", "page 0\n  0 0.000 16.67 'x'\n"},
        {"group_character_from_backquote", "\x1b(`3Bx", "page 0\n  0 0.000 16.67 'x'\n"},
        {"two_character_sequence", "\x1b" "9\x1bzx", "page 0\n  0 0.000 16.67 'x'\n"},
        {"sequence_without_group_character", "\x1b%-12345Xx", "page 0\n  0 0.000 16.67 'x'\n"},
        {"data_bytes_after_w", "\x1b*b3Wa\r\nx", "page 0\n  0 0.000 16.67 'x'\n"},
        {"data_bytes_after_a_combined_w", "\x1b(s2w3Bab\x1b(s0Bc", "page 0\n  0 0.000 16.67 'c'\n"},
        {"transparent_print_data_prints_without_acting", "\x1b&p3Xa\rbc", "page 0\n  0 0.000 16.67 'abc'\n"},
        {"transparent_print_data_prints_blanks", "\x1b&p3Xa bc", "page 0\n  0 0.000 16.67 'a bc'\n"},
        {"esc_9_clears_the_margin", "\x1b&a10L\x1b" "9\rx", "page 0\n  0 0.000 16.67 'x'\n"},
        {"pitch_out_of_range_is_ignored", "\x1b(s0h0Ba\x1b(s600Hb", "page 0\n  0 0.000 16.67 'ab'\n"},
        {"margin_to_the_last_column_of_the_page", "\x1b&a134L\rx\x1b&a133L\ry",
         "page 0\n  0 0.000 16.67 'x'\n  0 7.978 16.67 'y'\n"},
        {"negative_margin_is_ignored", "\x1b&a-5L\rx", "page 0\n  0 0.000 16.67 'x'\n"},
        {"fractional_margin_counts_whole_columns", "\x1b&a2.5L\rx", "page 0\n  0 0.120 16.67 'x'\n"},
        {"margin_past_the_page_is_ignored", "\x1b&a200L\r\nx", "page 0\n  1 0.000 16.67 'x'\n"},

        // Damaged and cut sequences.
        {"control_byte_ends_a_sequence_and_acts", "\x1b(s16.67\r\nx", "page 0\n  1 0.000 16.67 'x'\n"},
        {"other_byte_ends_a_sequence_and_goes_with_it", "\x1b(s1!x", "page 0\n  0 0.000 16.67 'x'\n"},
        {"esc_before_a_control_byte_is_dropped", "a\x1b\r\x1b\nb", "page 0\n  0 0.000 16.67 'a'\n  1 0.000 16.67 'b'\n"},
        {"esc_esc_starts_again", "\x1b\x1b&d2Dx", "page 0\n  0 0.000 16.67 underline 'x'\n"},
        {"cut_in_a_sequence", "ab\x1b(s16.", "page 0\n  0 0.000 16.67 'ab'\n"},
        {"cut_after_esc", "ab\x1b", "page 0\n  0 0.000 16.67 'ab'\n"},
        {"cut_in_data", "a\x1b*b9Wxyz", "page 0\n  0 0.000 16.67 'a'\n"},

        // Bytes from 128 up.
        {"utf8_character_in_one_cell", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z",
         "page 0\n  0 0.000 16.67 'a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z'\n"},
        {"latin1_byte", "caf\xe9!", "page 0\n  0 0.000 16.67 'caf\xc3\xa9!'\n"},
        {"broken_utf8_prints_latin1", "\xc3(\xe2\x82z", "page 0\n  0 0.000 16.67 '\xc3\x83(\xc3\xa2\xc2\x82z'\n"},
        {"overlong_and_surrogate_print_latin1", "\xc0\xaf\xed\xa0\x80",
         "page 0\n  0 0.000 16.67 '\xc3\x80\xc2\xaf\xc3\xad\xc2\xa0\xc2\x80'\n"},
        // Past the first byte: E0 overlong, F0 overlong, F4 past U+10FFFF,
        // F5 a lead of no sequence.
        {"more_invalid_utf8_prints_latin1", "\xe0\x9f\xbf\xf0\x8f\xbf\xbf\xf4\x90\x80\x80\xf5\x80\x80\x80",
         "page 0\n  0 0.000 16.67 '\xc3\xa0\xc2\x9f\xc2\xbf\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf"
         "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\xc3\xb5\xc2\x80\xc2\x80\xc2\x80'\n"},
        {"utf8_cut_by_an_escape", "\xe2\x82\x1b&d2Dx",
         "page 0\n  0 0.000 16.67 '\xc3\xa2\xc2\x82'\n  0 0.120 16.67 underline 'x'\n"},
        {"utf8_cut_by_a_carriage_return", "a\xd3\rc", "page 0\n  0 0.000 16.67 'a'\n  0 0.000 16.67 'c\xc3\x93'\n"},
        {"utf8_cut_at_the_end", "a\xf0\x9f\x98", "page 0\n  0 0.000 16.67 'a\xc3\xb0\xc2\x9f\xc2\x98'\n"},

        // The Epson dialect, chosen by its reset.
        {"epson_reset_is_10_per_inch", "\x1b@ab", "page 0\n  0 0.000 10.00 'ab'\n"},
        {"epson_wide_print_to_the_end_of_the_line", "\x1b@\x0e" "AB\x12" "C\r\nD",
         "page 0\n  0 0.000 5.00 'ABC'\n  1 0.000 10.00 'D'\n"},
        {"epson_wide_print_ends_at_dc4", "\x1b@\x0e" "A\x14" "B", "page 0\n  0 0.000 5.00 'A'\n  0 0.200 10.00 'B'\n"},
        {"epson_condensed", "\x1b@\x0f" "a\x12" "b", "page 0\n  0 0.000 17.14 'a'\n  0 0.058 10.00 'b'\n"},
        {"epson_bold_and_double_strike", "\x1b@\x1b" "Ea\x1b" "Fb\x1bGc\x1bHd",
         "page 0\n  0 0.000 10.00 bold 'a'\n  0 0.100 10.00 'b'\n  0 0.200 10.00 bold 'c'\n  0 0.300 10.00 'd'\n"},
        {"epson_underline", B("\x1b@\x1b-\x01" "ab\x1b-\x00" "c"),
         "page 0\n  0 0.000 10.00 underline 'ab'\n  0 0.200 10.00 'c'\n"},
        {"epson_left_margin", "\x1b@\x1bl\x05\rx", "page 0\n  0 0.500 10.00 'x'\n"},
        {"epson_form_feed", "\x1b@a\fb", "page 0\n  0 0.000 10.00 'a'\npage 1\n  0 0.100 10.00 'b'\n"},
        {"epson_code_arguments_skipped", "\x1b@\x1bQ\x50\x1b$\x10\x01x", "page 0\n  0 0.000 10.00 'x'\n"},
        {"epson_graphics_data_skipped", B("\x1b@\x1bK\x02\x00\xff\xff\x1b*\x21\x01\x00\x01\x02\x03x"),
         "page 0\n  0 0.000 10.00 'x'\n"},
        {"epson_list_skipped", B("\x1b@\x1b" "D\x08\x10\x00x"), "page 0\n  0 0.000 10.00 'x'\n"},
        // One argument each: the space between characters, the line spacing,
        // the upper control codes; 9-pin graphics, two bytes a column; the
        // vertical tabs of channel 0.
        {"epson_more_codes_skipped",
         B("\x1b@\x1b A\x1b+A\x1bmA\x1b^\x00\x02\x00" "ABCD\x1b" "b\x00" "AB\x00x"),
         "page 0\n  0 0.000 10.00 'x'\n"},
        {"epson_page_length_in_inches", B("\x1b@\x1b" "C\x00\x0bx"), "page 0\n  0 0.000 10.00 'x'\n"},
        // ESC ( and a letter, then two length bytes (low first) and the data.
        {"epson_codes_of_a_paren_skip_their_data",
         B("\x1b@\x1b(U\x01\x00\x0a" "a\x1b(C\x02\x00\x40\x10" "b\x1b(-\x03\x00\x01\x01\x01" "c\x1b(i\x00\x00"
           "d\x1b(t\x03\x00\x01\x02\x00x"),
         "page 0\n  0 0.000 10.00 'abcdx'\n"},
        // Parameters the codes carry, skipped to the last: user-defined
        // characters (three), the tab unit (two), raster graphics (six).
        {"epson_parameter_counts", B("\x1b@\x1b&\x00" "AB\x1b" "eAB\x1b.\x01\x0a\x0a\x01" "ABx"),
         "page 0\n  0 0.000 10.00 'x'\n"},
        {"epson_pitch_codes", "\x1b@\x1bMa\x1bgb\x1bPc",
         "page 0\n  0 0.000 12.00 'a'\n  0 0.083 15.00 'b'\n  0 0.150 10.00 'c'\n"},
        // ESC "!": elite, condensed, wide, underline, bold, double strike, none.
        {"epson_master_select",
         B("\x1b@\x1b!\x01" "a\x1b!\x04" "b\x1b!\x20" "c\x1b!\x80" "d\x1b!\x08" "e\x1b!\x10" "f\x1b!\x00" "g"),
         "page 0\n  0 0.000 12.00 'a'\n  0 0.083 17.14 'b'\n  0 0.142 5.00 'c'\n  0 0.342 10.00 underline 'd'\n"
         "  0 0.442 10.00 bold 'ef'\n  0 0.642 10.00 'g'\n"},
        // 24-pin graphics (mode 32 and up) send three bytes a column; a
        // length's high byte counts 256; ESC "C" 0 takes the inches after it.
        {"epson_graphics_mode_32_three_bytes_a_column", B("\x1b@\x1b*\x20\x01\x00" "ABCx"),
         "page 0\n  0 0.000 10.00 'x'\n"},
        {"epson_length_high_byte", std::string("\x1b@\x1bK\x00\x01", 6) + std::string(256, 'A') + "x",
         "page 0\n  0 0.000 10.00 'x'\n"},
        {"epson_page_length_in_inches_any_byte", B("\x1b@\x1b" "C\x00" "Bx"), "page 0\n  0 0.000 10.00 'x'\n"},
        {"esc_and_a_blank_chooses_no_dialect", "\x1b \x1b@\x0e" "A",
         "page 0\n  0 0.000 16.67 ' '\n  0 0.060 5.00 'A'\n"},
        {"epson_elite_condensed_is_20_per_inch", "\x1b@\x1bM\x0f" "ab", "page 0\n  0 0.000 20.00 'ab'\n"},
        {"epson_form_feed_ends_wide_print", "\x1b@\x0e" "A\fB",
         "page 0\n  0 0.000 5.00 'A'\npage 1\n  0 0.200 10.00 'B'\n"},

        // Overprints and sequences, more closely.
        {"same_character_in_another_pitch_is_no_double_strike", "a\r\x1b(s10Ha",
         "page 0\n  0 0.000 16.67 'a'\n  0 0.000 10.00 'a'\n"},
        {"double_strike_keeps_the_underline_of_either_stroke", "ab\r\x1b&d2Dab",
         "page 0\n  0 0.000 16.67 bold underline 'ab'\n"},
        {"one_data_byte_after_w", "\x1b*b1Wax", "page 0\n  0 0.000 16.67 'x'\n"},
        {"only_ampersand_p_announces_transparent_data", "ab\x1b&f3X\r\ncd",
         "page 0\n  0 0.000 16.67 'ab'\n  1 0.000 16.67 'cd'\n"},
        {"sign_after_digits_breaks_the_sequence", "\x1b&a5-3Lx", "page 0\n  0 0.000 16.67 '3Lx'\n"},
    };
    return table;
}

// GoogleTest finds this through the namespace of Case, so it must stay beside it. Without it a
// failure would show the raw bytes of the struct instead of the name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Interpreter : public ::testing::TestWithParam<Case> {};

// Feeds the whole stream in one call and compares the complete dump, so an extra page, a split run
// or a shifted column fails as well as wrong text.
TEST_P(Interpreter, PrintsThePages) {
    EXPECT_EQ(dump(interpret(GetParam().bytes)), GetParam().pages);
}

// A stream fed in two pieces, cut at every byte, gives the same pages.
TEST_P(Interpreter, SamePagesInPieces) {
    const std::string& bytes = GetParam().bytes;
    // The pieces are compared with the uncut result, not with the table, so a wrong expectation in
    // a row fails PrintsThePages alone.
    const std::string whole = dump(interpret(bytes));
    // Both ends are included, so the first and last rounds feed an empty piece. The 6 bytes of
    // "ab\r\ncd" give 7 cuts.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        // Model and interpreter are new for each cut, so nothing carries over between rounds. The
        // interpreter is given the model's address, so the model must outlive it.
        PageModel model;
        StreamInterpreter in;
        interpreter_start(&in, Paper::letter, &model);
        interpreter_feed(&in, reinterpret_cast<const uint8_t*>(bytes.data()), cut);
        interpreter_feed(&in, reinterpret_cast<const uint8_t*>(bytes.data()) + cut, bytes.size() - cut);
        // Has to come before the dump. In "a\xf0\x9f\x98" the last three bytes could still begin a
        // character until the end of the stream is known.
        interpreter_finish(&in);
        ASSERT_EQ(dump(model), whole) << "cut at " << cut;
    }
}

// The generator names each test after its row, so one case can be picked with a filter on its name
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Table, Interpreter, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(InterpreterPaper, A4BreaksThePageAfter64Lines) {
    // 'a' is on row 0 and 63 line feeds lead to row 63, the last of 64. The next one starts page 1
    // with the column kept, two cells in, so 'c' is at 0.120.
    const std::string stream = "a" + std::string(63, '\n') + "b\nc";
    EXPECT_EQ(dump(interpret(stream, Paper::a4)),
              "page 0\n  0 0.000 16.67 'a'\n  63 0.060 16.67 'b'\npage 1\n  0 0.120 16.67 'c'\n");
}

// The widest inked cell sets the scale of the drawing: trailing blanks don't
// count, underlined ones do.
TEST(InterpreterWidth, WidestInkedCell) {
    // The width is in inches: three inked cells at 16.67 per inch, about 0.180.
    EXPECT_NEAR(interpret("abc   ").widest, 3 / 16.67, 1e-9);
    EXPECT_NEAR(interpret("\x1b&d2Dabc   ").widest, 6 / 16.67, 1e-9);
    // The width is measured from the logical page's edge, so the margin counts: 10 columns and 132
    // characters make 142 cells, about 8.518 inches.
    EXPECT_NEAR(interpret(kInit + "\r\n" + std::string(132, 'x')).widest, 142 / 16.67, 1e-9);
}

// The last cell of a line ends at 1024 inches, whatever prints it; a
// back space from past the end stays past it.
TEST(InterpreterLimits, TheLineEndsAt1024Inches) {
    const struct {
        const char* name;
        std::string bytes;
        size_t cells, past;
    } cases[] = {
        {"utf8_in_the_last_cell", "\x1b(s1H" + std::string(1023, 'x') + "\xc3\xa9", 1024, 0},
        {"back_space_from_past_the_end", "\x1b(s1H" + std::string(1025, 'x') + "\bZ", 1024, 2},
    };
    for (const auto& c : cases) {
        const PageModel model = interpret(c.bytes);
        ASSERT_EQ(model.pages.size(), 1u) << c.name;
        EXPECT_EQ(page_char_count(model.pages[0]), c.cells) << c.name;
        EXPECT_EQ(model.cells_past_line_end, c.past) << c.name;
    }
}

// No line grows past the widest line the model keeps, and no page past its
// cells, whatever the input; the cells a page can't keep are counted.
TEST(InterpreterLimits, HugeLinesAndOverprintsStayBounded) {
    const PageModel wide = interpret(std::string(100000, 'x') + "\r\ny");
    ASSERT_EQ(wide.pages.size(), 1u);
    ASSERT_EQ(wide.pages[0].runs.size(), 2u);
    EXPECT_EQ(wide.pages[0].runs[0].count, 17070u);  // 1024 inches at 16.67 per inch
    EXPECT_LE(wide.widest, kMaxLineWidth);
    EXPECT_EQ(wide.cells_left_out, 0u);  // past the line's end is no part of the page

    // Four lines of almost 1024 inches in the smallest print: more cells
    // than a page keeps, none of them overprinted.
    std::string small = "\x1b(s576H";
    for (int i = 0; i < 4; ++i) small += std::string(589000, 'x') + "\r\n";
    const PageModel many = interpret(small);
    ASSERT_EQ(many.pages.size(), 1u);
    EXPECT_EQ(page_char_count(many.pages[0]), kMaxPageCells);
    EXPECT_EQ(many.cells_left_out, 4 * 589000 - kMaxPageCells);

    // Every character a different one on the same cell, again and again.
    std::string over;
    for (char32_t c = 0; c < kMaxPageCells + 1000; ++c) over += utf8(c % 0xD000 + 0x100) + "\b";
    const PageModel deep = interpret(over);
    ASSERT_EQ(deep.pages.size(), 1u);
    EXPECT_EQ(page_char_count(deep.pages[0]), kMaxPageCells);
    EXPECT_EQ(deep.cells_left_out, 1000u);
}

}  // namespace
