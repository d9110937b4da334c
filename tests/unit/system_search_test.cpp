// The directory search over a scratch directory: exact names and
// wildcards, which entries count as ordinary files, the order of the
// matches, one search at a time, and the packed size, date and time.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system.h"
#include "temp_name.h"
#include "test_support.h"

namespace {

void make_file(const std::string& name, const std::string& bytes = "") {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << name;
    close(fd);
}

void make_dir(const std::string& name) {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0) << name;
}

void make_link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
}

void set_tz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Every name the search yields, first to last, or "-" when find_first
// finds none.
std::string all_matches(const char* pattern) {
    if (find_first(pattern, 0, &file_info) != 0) return "-";
    std::string names = file_info.name;
    while (find_next(&file_info) == 0) names += std::string(" ") + file_info.name;
    return names;
}

// Runs each test in a fresh directory that is the current one, with TZ=UTC.
class SystemSearch : public ::testing::Test {
protected:
    void SetUp() override {
        reset_for_test();
        std::vector<char> templ = temp_template("kep-search");
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ.data();
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        set_tz("UTC");
    }

    void TearDown() override {
        if (had_tz_) {
            set_tz(old_tz_.c_str());
        } else {
            unsetenv("TZ");
            tzset();
        }
        reset_directory_search();
        if (chdir(old_cwd_) != 0) ADD_FAILURE() << "can't return to " << old_cwd_;
        const std::string command = "rm -rf '" + dir_ + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "can't remove " << dir_;
    }

    // Ordinary files (one of them a dot file), a directory whose name looks
    // like a source file, links to a file, to a directory and to nothing.
    void make_mixed_directory() {
        for (const char* name : {"a.c", "b.c", "B.c", "ab.c", "a.cc", "c.h", "x", ".x.c"}) make_file(name);
        make_file("a.c", "12345");
        make_dir("d.c");
        make_link("a.c", "l.c");
        make_link("d.c", "ld.c");
        make_link("nowhere", "z.c");
    }

    std::string dir_;
    char old_cwd_[4096];
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_F(SystemSearch, ExactNamesFindOrdinaryFilesOnly) {
    make_mixed_directory();
    struct Row {
        const char* pattern;
        int16_t result;
        const char* name;  // FileInfo name after the search
        uint32_t size;
    };
    // The record keeps the last entry found whenever a look-up fails.
    const Row rows[] = {
        {"a.c", 0, "a.c", 5},     {"d.c", -1, "a.c", 5},  {".x.c", 0, ".x.c", 0},
        {"z.c", -1, ".x.c", 0},   {"l.c", 0, "l.c", 5},   {"ld.c", -1, "l.c", 5},
        {"missing.c", -1, "l.c", 5}, {"A.C", -1, "l.c", 5}, {"", -1, "l.c", 5},
        {"./b.c", 0, "b.c", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.result, find_first(row.pattern, 0, &file_info)) << row.pattern;
        EXPECT_STREQ(row.name, file_info.name) << row.pattern;
        EXPECT_EQ(row.size, file_info.size) << row.pattern;
        EXPECT_EQ(0, file_info.attrib) << row.pattern;
        // An exact look-up is a search of one entry.
        EXPECT_EQ(-1, find_next(&file_info)) << row.pattern;
    }
}

// For a file that is open, what its open learnt gives the look-up of its
// own name: the same as the look-up itself, also through a link, and for a
// device (not an ordinary file: nothing found, the record kept).
TEST_F(SystemSearch, AnOpenFileAnswersForItsNameAsTheLookUpWould) {
    make_mixed_directory();
    for (const char* name : {"a.c", "l.c", ".x.c", "./b.c", "/dev/null"}) {
        InStream in;
        ASSERT_TRUE(open_input_file(&in, name)) << name;
        FileInfo opened = file_info, looked_up = file_info;
        const int16_t result = find_opened(name, &in, &opened);
        EXPECT_EQ(find_first(name, 0, &looked_up), result) << name;
        EXPECT_EQ(looked_up.size, opened.size) << name;
        EXPECT_EQ(looked_up.write_date, opened.write_date) << name;
        EXPECT_EQ(looked_up.write_time, opened.write_time) << name;
        EXPECT_STREQ(looked_up.name, opened.name) << name;
        close_input(&in);
    }
    EXPECT_EQ(-1, find_opened("/dev/null", nullptr, &file_info));  // no stream: looked up
}

// Where the look-up of the name would find another file, the open file
// still answers for itself: a name whose "?" is its own character, which
// as a pattern matches z1.c first.  Standard input finds nothing, even
// where a file bears its title; the record keeps what it held.
TEST_F(SystemSearch, AnOpenFileIsNeverAnsweredForByAnother) {
    make_file("z?.c", "1234567");
    make_file("z1.c", "1");
    make_file("Standard Input", "12");
    ASSERT_EQ(0, find_first("z1.c", 0, &file_info));
    InStream in;
    ASSERT_TRUE(open_input_file(&in, "z?.c"));
    EXPECT_EQ(0, find_opened("z?.c", &in, &file_info));
    EXPECT_STREQ("z?.c", file_info.name);
    EXPECT_EQ(7u, file_info.size);
    close_input(&in);

    EXPECT_EQ(-1, find_opened("Standard Input", standard_input(), &file_info));
    EXPECT_STREQ("z?.c", file_info.name);
    EXPECT_EQ(7u, file_info.size);
}

TEST_F(SystemSearch, WildcardsMatchWholeNamesCaseSensitivelyInByteOrder) {
    make_mixed_directory();
    struct Row {
        const char* pattern;
        const char* names;
    };
    // d.c (a directory), ld.c (a link to one) and z.c (a link to nothing)
    // are never found; .x.c only when the name part begins with ".".
    const Row rows[] = {
        {"*.c", "B.c a.c ab.c b.c l.c"},
        {"?.c", "B.c a.c b.c l.c"},
        {"a*", "a.c a.cc ab.c"},
        {"a*c", "a.c a.cc ab.c"},
        {"*b*", "ab.c b.c"},
        {"x*", "x"},
        {"*", "B.c a.c a.cc ab.c b.c c.h l.c x"},
        {".*", ".x.c"},
        {"?x.c", "-"},
        {"A*", "-"},
        {"*.C", "-"},
        {"*.c?", "a.cc"},
        {"??", "-"},
        {"d*", "-"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.names, all_matches(row.pattern)) << row.pattern;
}

TEST_F(SystemSearch, OneSearchAtATime) {
    make_mixed_directory();
    // A first search that finds nothing at all.
    EXPECT_EQ(-1, find_first("*.none", 0, &file_info));
    EXPECT_EQ(-1, find_next(&file_info));
    ASSERT_EQ(0, find_first("*.c", 0, &file_info));
    EXPECT_STREQ("B.c", file_info.name);
    // A new search replaces the open one, with or without find_close.
    ASSERT_EQ(0, find_first("*.h", 0, &file_info));
    EXPECT_STREQ("c.h", file_info.name);
    EXPECT_EQ(-1, find_next(&file_info));
    ASSERT_EQ(0, find_first("a*", 0, &file_info));
    find_close();
    EXPECT_EQ(-1, find_next(&file_info));
    EXPECT_STREQ("a.c", file_info.name);
    // A search that finds nothing ends the one before and leaves the record.
    ASSERT_EQ(0, find_first("*.c", 0, &file_info));
    EXPECT_EQ(-1, find_first("*.nothing", 0, &file_info));
    EXPECT_EQ(-1, find_next(&file_info));
    EXPECT_STREQ("B.c", file_info.name);
}

TEST_F(SystemSearch, DirectoryPartOfThePattern) {
    make_dir("src");
    make_file("src/one.c", "1");
    make_file("src/two.c", "22");
    make_file("src/.three.c");
    make_file("top.c");
    EXPECT_EQ("one.c two.c", all_matches("src/*.c"));
    EXPECT_EQ(".three.c", all_matches("src/.*.c"));
    EXPECT_EQ("one.c two.c", all_matches((dir_ + "/src/*.c").c_str()));
    EXPECT_EQ("one.c", all_matches("src/one.c"));
    EXPECT_EQ(1u, file_info.size);
    EXPECT_EQ("-", all_matches("src/"));
    EXPECT_EQ("-", all_matches("src/top.c"));
    EXPECT_EQ("-", all_matches("none/*.c"));
    EXPECT_EQ("-", all_matches("src*/one.c"));  // a directory part is taken as written
}

TEST_F(SystemSearch, LastWriteTimeIsPackedInLocalTime) {
    make_file("f.c");
    struct Row {
        const char* tz;
        int year, month, day, hour, minute, second;  // UTC
        uint16_t date, time;
    };
    const Row rows[] = {
        {"UTC", 1991, 8, 15, 14, 30, 10, 0x170F, 0x73C5},
        {"UTC", 1991, 8, 15, 14, 30, 11, 0x170F, 0x73C5},   // seconds in steps of two
        {"XXX-2", 1991, 8, 15, 14, 30, 10, 0x170F, 0x83C5}, // two hours east: 16:30:10
        {"UTC", 1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
        {"UTC", 1979, 12, 31, 23, 59, 59, 0x0021, 0x0000},  // before 1980: held at its start
        {"UTC", 1970, 1, 1, 0, 0, 0, 0x0021, 0x0000},
        {"UTC", 1960, 6, 1, 12, 0, 0, 0x0021, 0x0000},
        {"XXX-2", 1979, 12, 31, 23, 0, 0, 0x0021, 0x0800},  // 1980-01-01 01:00 local
        {"UTC", 2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},
        {"UTC", 2108, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D},       // after 2107: held at its end
        {"UTC", 2400, 2, 29, 10, 0, 0, 0xFF9F, 0xBF7D},
    };
    for (const Row& row : rows) {
        struct tm t = {};
        t.tm_year = row.year - 1900;
        t.tm_mon = row.month - 1;
        t.tm_mday = row.day;
        t.tm_hour = row.hour;
        t.tm_min = row.minute;
        t.tm_sec = row.second;
        const time_t when = timegm(&t);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, "f.c", times, 0));
        struct stat st;
        ASSERT_EQ(0, stat("f.c", &st));
        if (st.st_mtime != when) {
            ADD_FAILURE() << "this filesystem can't hold the time of " << row.year << "-" << row.month;
            continue;
        }
        set_tz(row.tz);
        ASSERT_EQ(0, find_first("f.c", 0, &file_info));
        EXPECT_EQ(row.date, file_info.write_date) << row.tz << " " << row.year << "-" << row.month << "-" << row.day;
        EXPECT_EQ(row.time, file_info.write_time) << row.tz << " " << row.year << "-" << row.month << "-" << row.day;
        ASSERT_EQ(0, find_first("f*", 0, &file_info));  // the wildcard search packs alike
        EXPECT_EQ(row.date, file_info.write_date);
        EXPECT_EQ(row.time, file_info.write_time);
    }
}

// Sizes past 32 bits are whole: the free-space check of the lists adds
// them up.
TEST_F(SystemSearch, SizesPast32BitsAreWhole) {
    struct rlimit file_size {};
    if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY &&
        file_size.rlim_cur < (5ULL << 30))
        GTEST_SKIP() << "files are limited to " << file_size.rlim_cur << " bytes here";
    const struct {
        const char* name;
        off_t bytes;
        uint64_t size;
    } rows[] = {
        {"max.c", 4294967295LL, 4294967295u},
        {"over.c", 4294967296LL, 4294967296u},
        {"big.c", 5LL << 30, 5ULL << 30},
    };
    for (const auto& row : rows) {
        int fd = open(row.name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const bool sparse = ftruncate(fd, row.bytes) == 0;
        close(fd);
        if (!sparse) GTEST_SKIP() << "no file of " << row.bytes << " bytes can be made here";
        ASSERT_EQ(0, find_first(row.name, 0, &file_info));
        EXPECT_EQ(row.size, file_info.size) << row.name;
    }
    EXPECT_EQ("big.c max.c over.c", all_matches("*.c"));
    EXPECT_EQ(4294967296u, file_info.size);  // over.c's, found by the search
}

}  // namespace
