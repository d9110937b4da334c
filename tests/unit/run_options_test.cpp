// The command line: each row is an argument list read by parse_options on a
// fresh state, with the settings and file list it must leave; the bad ones
// end the process with the usage text or "too many files".
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run.h"
#include "test_support.h"

namespace {

// A writable argument vector, "kep" first, that outlives the parse (the
// file list keeps pointers into it).
struct Arguments {
    std::vector<std::vector<char>> texts;
    std::vector<char*> argv;

    explicit Arguments(const std::vector<std::string>& args) {
        texts.emplace_back(std::vector<char>{'k', 'e', 'p', '\0'});
        for (const std::string& arg : args) {
            texts.emplace_back(arg.begin(), arg.end());
            texts.back().push_back('\0');
        }
        for (std::vector<char>& text : texts) argv.push_back(text.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
};

void parse(Arguments* arguments) {
    parse_options(arguments->argc(), arguments->argv.data());
}

using Field = int16_t RunSettings::*;

struct NamedField {
    const char* name;
    Field field;
};

const NamedField kFields[] = {
    {"page_length", &RunSettings::page_length},
    {"page_width", &RunSettings::page_width},
    {"start_page", &RunSettings::start_page},
    {"start_section", &RunSettings::start_section},
    {"section_mode", &RunSettings::section_mode},
    {"codes_enabled", &RunSettings::codes_enabled},
    {"strike_mode", &RunSettings::strike_mode},
    {"number_lines", &RunSettings::number_lines},
    {"one_proc_per_page", &RunSettings::one_proc_per_page},
    {"extra_lines", &RunSettings::extra_lines},
    {"sort_by_name", &RunSettings::sort_by_name},
    {"printer_index", &RunSettings::printer_index},
    {"toc_mode", &RunSettings::toc_mode},
};

constexpr char kStdin[] = "<standard input>";  // stands for the standard-input entry in a row

struct OptionRow {
    std::vector<std::string> args;
    std::vector<std::pair<Field, int>> changed;  // fields that differ from the defaults
    std::vector<std::string> files;               // the file list left behind
};

const OptionRow kRows[] = {
    {{}, {}, {}},
    {{"-l66", "a.c"}, {{&RunSettings::page_length, 66}}, {"a.c"}},
    {{"-l", "66", "a.c"}, {{&RunSettings::page_length, 66}}, {"a.c"}},  // "66" is used up
    {{"-l66", "66"}, {{&RunSettings::page_length, 66}}, {"66"}},        // attached: next left alone
    {{"-l66x"}, {{&RunSettings::page_length, 66}}, {}},
    {{"-l", "12ab", "x"}, {{&RunSettings::page_length, 12}}, {"x"}},
    {{"-l0"}, {{&RunSettings::page_length, 0}}, {}},
    {{"-L66", "-W80", "-T-"},
     {{&RunSettings::page_length, 66}, {&RunSettings::page_width, 80}, {&RunSettings::toc_mode, -1}},
     {}},
    {{"-t"}, {{&RunSettings::toc_mode, 1}}, {}},
    {{"-tx"}, {{&RunSettings::toc_mode, 1}}, {}},
    {{"-t-x"}, {{&RunSettings::toc_mode, -1}}, {}},
    {{"-t-", "-t"}, {{&RunSettings::toc_mode, 1}}, {}},
    {{"-cd"}, {{&RunSettings::codes_enabled, 0}}, {}},
    {{"-d"}, {{&RunSettings::strike_mode, 3}}, {}},
    {{"-q3"}, {{&RunSettings::start_section, 3}, {&RunSettings::section_mode, 1}}, {}},
    {{"-Q", "0"}, {{&RunSettings::start_section, 0}, {&RunSettings::section_mode, 1}}, {}},
    {{"-p7"}, {{&RunSettings::start_page, 7}}, {}},  // -p alone leaves section mode off
    {{"-P", "7"}, {{&RunSettings::start_page, 7}}, {}},
    {{"-w", "80", "-w90"}, {{&RunSettings::page_width, 90}}, {}},
    {{"-l50", "-l70"}, {{&RunSettings::page_length, 70}}, {}},
    {{"-s", "-s"}, {{&RunSettings::sort_by_name, 0}}, {}},  // a flag given twice stays set
    {{"-n", "-o", "-s", "-x"},
     {{&RunSettings::number_lines, 1},
      {&RunSettings::one_proc_per_page, 1},
      {&RunSettings::sort_by_name, 0},
      {&RunSettings::extra_lines, 1}},
     {}},
    {{"-N", "-O", "-S", "-X", "-C", "-D"},
     {{&RunSettings::number_lines, 1},
      {&RunSettings::one_proc_per_page, 1},
      {&RunSettings::sort_by_name, 0},
      {&RunSettings::extra_lines, 1},
      {&RunSettings::codes_enabled, 0},
      {&RunSettings::strike_mode, 3}},
     {}},
    // Numbers are their leading digits modulo 65536, stored 16-bit signed.
    {{"-w65556"}, {{&RunSettings::page_width, 20}}, {}},
    {{"-l40000"}, {{&RunSettings::page_length, -25536}}, {}},
    {{"-l32767"}, {{&RunSettings::page_length, 32767}}, {}},
    {{"-l32768"}, {{&RunSettings::page_length, -32768}}, {}},
    {{"-p65535"}, {{&RunSettings::start_page, -1}}, {}},
    {{"-p65536"}, {{&RunSettings::start_page, 0}}, {}},
    {{"-p", "00000000000000000000000000000000000042"}, {{&RunSettings::start_page, 42}}, {}},
    {{"-w99999999999999999999"}, {{&RunSettings::page_width, -1}}, {}},  // 10^20 - 1 = 65535 mod 65536
    // File names and standard input, in order; "-" may repeat.
    {{"-", "a.c", "-"}, {}, {kStdin, "a.c", kStdin}},
    {{"Standard Input", "b.c"}, {}, {"Standard Input", "b.c"}},
    {{""}, {}, {""}},
};

std::string describe(const std::vector<std::string>& args) {
    std::string text = "kep";
    for (const std::string& arg : args) text += " [" + arg + "]";
    return text;
}

TEST(RunOptions, ArgumentListsSetTheirFieldsAndFiles) {
    for (const OptionRow& row : kRows) {
        SCOPED_TRACE(describe(row.args));
        reset_for_test();
        RunSettings expected = run_settings;
        for (const auto& [field, value] : row.changed) expected.*field = static_cast<int16_t>(value);
        Arguments arguments(row.args);
        parse(&arguments);
        for (const NamedField& named : kFields)
            EXPECT_EQ(expected.*named.field, run_settings.*named.field) << named.name;
        EXPECT_EQ(expected.line_number, run_settings.line_number) << "no switch sets it";
        ASSERT_EQ(static_cast<int>(row.files.size()), file_list.count);
        for (size_t i = 0; i < row.files.size(); ++i) {
            if (row.files[i] == kStdin) {
                EXPECT_EQ(standard_input_entry, file_list.names[i]) << "entry " << i;
            } else {
                // A name is the argument itself, never the marker, whatever its text.
                EXPECT_NE(standard_input_entry, file_list.names[i]) << "entry " << i;
                EXPECT_STREQ(row.files[i].c_str(), file_list.names[i]) << "entry " << i;
            }
        }
    }
}

TEST(RunOptions, FourHundredEntriesFit) {
    reset_for_test();
    std::vector<std::string> args(399, "f.c");
    args.push_back("-");
    Arguments arguments(args);
    parse(&arguments);
    EXPECT_EQ(400, file_list.count);
    EXPECT_EQ(standard_input_entry, file_list.names[399]);
}

TEST(RunOptionsDeathTest, BadSwitchesAndMissingNumbersPrintTheUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {"-l", "x"}, {"-l", "-5"}, {"-l"}, {"a.c", "-w"}, {"-lx"}, {"-l-5"}, {"-p", ""}, {"-q", " 3"},
        {"-b"},      {"-e"},       {"-y"}, {"-z"},        {"-1"},  {"-?"},  {"-\xE9"},
    };
    for (const std::vector<std::string>& args : bad) {
        SCOPED_TRACE(describe(args));
        reset_for_test();
        Arguments arguments(args);
        EXPECT_EXIT(parse(&arguments), ::testing::ExitedWithCode(1), "^\nUsage: KEP SWITCHES filename");
    }
}

TEST(RunOptionsDeathTest, The401stEntryIsTooMany) {
    for (const char* last : {"g.c", "-"}) {
        SCOPED_TRACE(last);
        reset_for_test();
        std::vector<std::string> args(400, "f.c");
        args.push_back(last);
        Arguments arguments(args);
        EXPECT_EXIT(parse(&arguments), ::testing::ExitedWithCode(1), "^KEP: too many files\n$");
    }
    // The limit is the one the run's record holds.
    reset_for_test();
    run_limits.max_files = 2;
    Arguments arguments({"a.c", "-", "b.c"});
    EXPECT_EXIT(parse(&arguments), ::testing::ExitedWithCode(1), "^KEP: too many files\n$");
}

}  // namespace
