// The source pass: what starts afresh with every file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "csource.h"
#include "page.h"
#include "reports.h"
#include "run.h"
#include "temp_name.h"
#include "test_support.h"

namespace {

// A file's states left over from the one before: the comments and strings
// of the listing printer and of the call scanner, the brace depth, and with
// -n the line number.  A file that holds nothing but its own procedure
// header shows what its pass started from.
TEST(SourcePass, EachFileStartsWithFreshStates) {
    std::vector<char> name = temp_template("kep-source-pass");
    const char* path = name.data();
    int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(7, write(fd, "main()\n", 7));
    close(fd);
    for (int number_lines : {1, 0}) {
        reset_for_test();
        run_settings.number_lines = static_cast<int16_t>(number_lines);
        run_settings.line_number = 57;
        file_list.current = 1;  // not the run's first file
        listing_state = ListingState{true, true, 3};
        scan_in_comment = true;
        scan_in_string = true;
        page_state.title = path;
        InStream in;
        ASSERT_TRUE(open_input_file(&in, path));
        current_input = &in;
        run_source_pass();
        close_input(&in);
        // The header was taken (no comment, string or brace open before it)
        // and numbered from 1 with -n.
        EXPECT_EQ(2, toc_table.count);
        EXPECT_EQ(number_lines ? 2 : 57, run_settings.line_number);
        EXPECT_FALSE(scan_in_comment);
        EXPECT_FALSE(scan_in_string);
        const std::string listing = captured(&spool_stream);
        EXPECT_NE(std::string::npos, listing.find(number_lines ? "\r\n[   1]  main()\r\n" : "\r\nmain()\r\n"))
            << visible(listing);
    }
    unlink(path);
}

}  // namespace
