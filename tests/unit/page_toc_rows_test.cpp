// Module rows of the table of contents: their text, the file's date and
// time, and the row limit.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "csource.h"
#include "page.h"
#include "reports.h"
#include "run.h"
#include "temp_name.h"
#include "test_support.h"

namespace {

// Checks the rows that add_module_row appends to toc_table, the date and time they show, and the
// limit on their number. The title doubles as a file name: the fixture moves into a fresh
// directory, where a test makes files with chosen times, and the row takes its stamp from the file
// found there. The last stamp found is kept between calls, so the tests that expect 00-00-80
// depend on the reset in SetUp().
const std::string kWide = "\x1b(s5h3B";
const std::string kBody = "\x1b(s16.67h0B";

std::time_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    // The struct tm counts years from 1900 and months from 0, so August 1991 is 91 and 7; timegm
    // reads the fields as UTC whatever TZ says.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

// Runs each test in a fresh directory of its own, with local time UTC, so
// that names resolve there and stamps read as the UTC times they were set to.
class TocRows : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        // Copied before setenv, which may invalidate the pointer from getenv. had_tz_ tells an
        // unset TZ from an empty one.
        if (had_tz_) old_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        std::vector<char> pattern = temp_template("kep-toc-rows");
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern.data();
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        // Kept before the chdir below, as TearDown() has to find its way back.
        old_cwd_ = cwd;
        ASSERT_EQ(0, chdir(dir_.c_str()));
        reset_for_test();
    }
    void TearDown() override {
        reset_for_test();
        // The names are relative, so the files must go before the directory is left, and rmdir
        // then needs it empty.
        for (const std::string& name : made_) unlink(name.c_str());
        // A non-fatal failure, so that TZ is still restored below.
        if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE() << "can't return to " << old_cwd_;
        rmdir(dir_.c_str());
        if (had_tz_) {
            setenv("TZ", old_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    void make_file(const std::string& name, std::time_t when) {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
        // Access and modification time, both in whole seconds.
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, 0));
        made_.push_back(name);
    }
    // Needs at least one row in the table.
    std::string last_row() const { return toc_table.text[toc_table.count - 1]; }

private:
    std::string dir_;
    std::string old_cwd_;
    std::string old_tz_;
    bool had_tz_ = false;
    std::vector<std::string> made_;
};

TEST_F(TocRows, ModuleRowForMainC) {
    make_file("MAIN.C", utc(1991, 8, 15, 14, 30));
    page_state.title = "MAIN.C";
    page_state.page_number = 3;
    add_module_row();
    ASSERT_EQ(1, toc_table.count);
    EXPECT_EQ(visible("\n\tModule: " + kWide + "MAIN.C" + kBody + "\t\t\t\t\t  Page    3  (08-15-91  02:30 pm)\n"),
              visible(last_row()));
    // The page number stands in the row's text alone; a module row leaves the page and proc_id
    // columns at 0.
    EXPECT_EQ(0, toc_table.page[0]);
    EXPECT_EQ(0, toc_table.proc_id[0]);
}

// The codes go into the row whatever -c says; in section mode the section
// number stands in place of the page.
TEST_F(TocRows, SectionFormWithCodesOff) {
    make_file("MAIN.C", utc(1991, 8, 15, 14, 30));
    run_settings.section_mode = 1;
    run_settings.codes_enabled = 0;
    page_state.section_number = 2;
    // Not printed: the row shows section 2 and no page.
    page_state.page_number = 1;
    page_state.title = "MAIN.C";
    add_module_row();
    EXPECT_EQ(visible("\n\tModule: " + kWide + "MAIN.C" + kBody + "\t\t\t\t\t  Section    2 (08-15-91  02:30 pm)\n"),
              visible(last_row()));
}

// No file of these names: before any search has succeeded the stamp is
// all zeros.
TEST_F(TocRows, FillerTabsFollowTheTitleLength) {
    const struct {
        int length;
        // The counts fit 7 - (3 * length + 5) / 8, held at 0: length 6 gives 23 / 8 = 2 and so 5
        // tabs, length 7 gives 26 / 8 = 3 and so 4.
        int tabs;
    } cases[] = {{0, 7},  {1, 6},  {3, 6},  {4, 5},  {6, 5},  {7, 4},  {8, 4},  {9, 3},
                 {11, 3}, {12, 2}, {14, 2}, {15, 1}, {16, 1}, {17, 0}, {40, 0}, {300, 0}};
    for (const auto& c : cases) {
        std::string title(static_cast<size_t>(c.length), 'T');
        page_state.title = title.c_str();
        // Rows pile up from pass to pass, and last_row() picks the newest.
        add_module_row();
        EXPECT_EQ(visible("\n\tModule: " + kWide + title + kBody + std::string(static_cast<size_t>(c.tabs), '\t') +
                          "  Page    1  (00-00-80  00:00 am)\n"),
                  visible(last_row()))
            << "title length " << c.length;
    }
}

TEST_F(TocRows, FileStampIsMonthDayYearAndATwelveHourTime) {
    const struct {
        int year, month, day, hour, minute;
        // The year keeps its last two digits, so 2107 reads 07. Hours from 13 lose 12, noon stays
        // 12 pm, and midnight reads 00 am, not 12 am.
        const char* date;
        const char* time;
    } cases[] = {
        {1991, 8, 15, 14, 30, "08-15-91", "02:30 pm"}, {1991, 8, 15, 12, 5, "08-15-91", "12:05 pm"},
        {1991, 8, 15, 0, 5, "08-15-91", "00:05 am"},   {1991, 8, 15, 23, 59, "08-15-91", "11:59 pm"},
        {1991, 8, 15, 11, 59, "08-15-91", "11:59 am"}, {1991, 8, 15, 13, 0, "08-15-91", "01:00 pm"},
        {1991, 8, 15, 1, 0, "08-15-91", "01:00 am"},   {1980, 1, 1, 0, 0, "01-01-80", "00:00 am"},
        {1999, 12, 31, 23, 59, "12-31-99", "11:59 pm"}, {2000, 1, 1, 0, 0, "01-01-00", "00:00 am"},
        {2026, 11, 1, 9, 7, "11-01-26", "09:07 am"},    {2107, 12, 31, 23, 59, "12-31-07", "11:59 pm"},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string name = "f" + std::to_string(i++) + ".c";
        make_file(name, utc(c.year, c.month, c.day, c.hour, c.minute));
        char date[10];
        // Exactly the eight characters of "02:30 pm" and the terminating null.
        char time[9];
        format_file_stamp(name.c_str(), date, time);
        EXPECT_STREQ(c.date, date) << name;
        EXPECT_STREQ(c.time, time) << name;
    }
}

// Standard input names no file: its row shows the stamp that the last
// successful search found.
TEST_F(TocRows, AFailedSearchKeepsTheLastStamp) {
    make_file("MAIN.C", utc(1991, 8, 15, 14, 30));
    page_state.title = standard_input_entry;
    add_module_row();
    EXPECT_EQ(visible("\n\tModule: " + kWide + "Standard Input" + kBody + "\t\t  Page    1  (00-00-80  00:00 am)\n"),
              visible(last_row()));
    // This search succeeds and replaces the zero stamp, which the next two rows then repeat.
    page_state.title = "MAIN.C";
    add_module_row();
    page_state.title = standard_input_entry;
    page_state.page_number = 2;
    add_module_row();
    EXPECT_EQ(visible("\n\tModule: " + kWide + "Standard Input" + kBody + "\t\t  Page    2  (08-15-91  02:30 pm)\n"),
              visible(last_row()));
    page_state.title = "GONE.C";
    add_module_row();
    EXPECT_NE(std::string::npos, last_row().find("(08-15-91  02:30 pm)\n"));
    // A failed search still adds its row.
    EXPECT_EQ(4, toc_table.count);
}

// The name ending in DeathTest makes GoogleTest run these tests ahead of the others.
class TocRowsDeathTest : public TocRows {};

TEST_F(TocRowsDeathTest, The1025thRowEndsTheRun) {
    page_state.title = "MAIN.C";
    // Set directly, so that one call takes the last free row and the next one is over the limit.
    toc_table.count = kMaxTocRows - 1;
    add_module_row();
    EXPECT_EQ(kMaxTocRows, toc_table.count);
    EXPECT_EXIT(add_module_row(), ::testing::ExitedWithCode(1), "^KEP: too many table of contents entries\n$");
    // Only the last row has a text of its own.
    release_memory(toc_table.text[kMaxTocRows - 1]);
    // The rows below the last were never filled, so the count must not cover them when TearDown()
    // resets.
    toc_table.count = 0;
}

TEST_F(TocRowsDeathTest, TheLimitIsTheOneTheRunsRecordHolds) {
    page_state.title = "MAIN.C";
    // With the limit lowered to 2 the third row ends the run, long before kMaxTocRows.
    run_limits.max_toc_rows = 2;
    add_module_row();
    add_module_row();
    EXPECT_EXIT(add_module_row(), ::testing::ExitedWithCode(1), "^KEP: too many table of contents entries\n$");
}

}  // namespace
