// The cross-reference linker and its four maps: which records link to
// which procedure and file, the map layout, and where the maps change page.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csource.h"
#include "page.h"
#include "reports.h"
#include "output_bytes.h"
#include "test_support.h"

namespace {

const std::string kUnderlineOn = "\x1B&d2D";
const std::string kUnderlineOff = "\x1B&d@";

const char kModuleUses[] = "          Module Name         Uses These Modules:\n\n";
const char kModuleUsers[] = "          Module Name         Is Used by These Modules:\n\n";
const char kProcedureUses[] = "          Procedure           Uses These Procedures:\n\n";
const char kProcedureUsers[] = "          Procedure Name      Is Used By These Procedures:\n\n";

// Both map titles are too long for a filler tab.
std::string header(const std::string& title) {
    return crlf("\n" + kWide + title + kBody + "\nSat Aug 31 14:05:09 1991\n");
}
std::string module_header() { return header("MODULE INTERACTION MAP"); }
std::string procedure_header() { return header("PROCEDURE CROSS REFERENCE MAP"); }

std::string block(const char* heading) {
    return kUnderlineOn + crlf(heading) + kUnderlineOff;
}

std::string field(const std::string& name) {
    std::string cut = name.substr(0, 19);
    return cut + std::string(19 - cut.size(), ' ') + " ";
}
std::string entry(const std::string& name) { return std::string(10, ' ') + field(name); }
const std::string kContinuation = crlf("\n" + std::string(30, ' '));
const std::string kModuleEnd = crlf("\n\n");
const std::string kProcedureEnd = crlf("\n");

std::string module_text(const std::string& name) {
    return "\n\tModule: " + kWide + name + kBody + "\t\t\t\t\t  Page    1  (08-15-91  02:30 pm)\n";
}

void set_files(const std::vector<const char*>& names) {
    for (size_t i = 0; i < names.size(); ++i) file_list.names[i] = names[i];
    file_list.count = static_cast<FileIndex>(names.size());
}

// Enters a procedure defined in file; returns its id.
ProcId define(const char* name, int file) {
    return insert_proc(&proc_tree.root, name, static_cast<FileIndex>(file));
}

void add_row(const std::string& text, int proc_id) {
    TocTable& toc = toc_table;
    toc.text[toc.count] = dup_string(text.c_str());
    toc.page[toc.count] = 1;
    toc.proc_id[toc.count] = static_cast<ProcId>(proc_id);
    toc.count = static_cast<TocIndex>(toc.count + 1);
}

void add_module_row_for(const char* name) { add_row(module_text(name), 0); }

// A procedure row "int NAME()" for a procedure defined in file.
ProcId add_procedure(const char* name, int file) {
    ProcId id = define(name, file);
    add_row(std::string("int ") + name + "()", id);
    return id;
}

void add_call(int file, int caller_id, const char* callee) {
    CallRecord& r = call_table.records[call_table.count];
    r = CallRecord{static_cast<FileIndex>(file), static_cast<ProcId>(caller_id), dup_string(callee)};
    call_table.count = static_cast<CallIndex>(call_table.count + 1);
}

std::vector<int> values(IdList list) {
    std::vector<int> out;
    for (IdNode* n = list; n != nullptr; n = n->next) out.push_back(n->value);
    return out;
}
std::vector<int> uses_of(int id) {
    IdList list = nullptr;
    find_uses_list(proc_tree.root, static_cast<ProcId>(id), &list);
    return values(list);
}
std::vector<int> used_by_of(int id) {
    IdList list = nullptr;
    find_used_by_list(proc_tree.root, static_cast<ProcId>(id), &list);
    return values(list);
}
using Ids = std::vector<int>;

// The state in which print_cross_reference_maps starts its maps.
void begin_maps(const char* title) {
    page_state.page_number = -1;
    page_state.lines_used = 0;
    page_state.title = title;
    current_output = &stdout_stream;
}

class CrossReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(); }
};

// --------------------------------------------------------------- linking

TEST_F(CrossReferenceTest, LinksEachRecordInTableOrderAndSkipsUnknownNames) {
    set_files({"MAIN.C", "IO.C"});
    int main_id = define("main", 0);
    int readline = define("readline", 1);
    int helper = define("helper", 0);
    add_call(0, main_id, "printf");    // defined nowhere: dropped
    add_call(0, main_id, "ReadLine");  // case ignored
    add_call(0, main_id, "helper");
    add_call(0, main_id, "readline");  // already linked: no change
    add_call(1, readline, "readline");  // calls itself
    add_call(0, helper, "READLINE");
    add_call(1, readline, "main");
    add_call(1, readline, "no_such_name");
    ::testing::internal::CaptureStderr();
    link_cross_references();
    EXPECT_EQ("\nLinking Cross References.....", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ("", captured(&stdout_stream));  // linking prints nothing

    EXPECT_EQ((Ids{readline, helper}), uses_of(main_id));
    EXPECT_EQ((Ids{readline, main_id}), uses_of(readline));
    EXPECT_EQ((Ids{readline}), uses_of(helper));
    EXPECT_EQ((Ids{readline}), used_by_of(main_id));
    EXPECT_EQ((Ids{main_id, readline, helper}), used_by_of(readline));
    EXPECT_EQ((Ids{main_id}), used_by_of(helper));
    // A file whose procedures call each other is in its own lists.
    EXPECT_EQ((Ids{1, 0}), values(module_links.uses[0]));
    EXPECT_EQ((Ids{1, 0}), values(module_links.uses[1]));
    EXPECT_EQ((Ids{0, 1}), values(module_links.used_by[0]));
    EXPECT_EQ((Ids{0, 1}), values(module_links.used_by[1]));
}

TEST_F(CrossReferenceTest, CaseTwinsLinkToTheFirstInPreOrder) {
    // "Init" sorts left of "J" and "init" right of it: pre-order meets
    // "Init" first although "init" was defined first, and an exact-case
    // call to "init" links to "Init" as well.
    set_files({"A.C"});
    int j = define("J", 0);
    int lower = define("init", 0);
    int upper = define("Init", 0);
    ASSERT_NE(lower, upper);
    add_call(0, j, "INIT");
    add_call(0, j, "init");
    link_cross_references();
    EXPECT_EQ((Ids{upper}), uses_of(j));
    EXPECT_EQ((Ids{j}), used_by_of(upper));
    EXPECT_EQ(Ids{}, used_by_of(lower));
}

TEST_F(CrossReferenceTest, NameDefinedInTwoFilesLinksToItsFirstDefinition) {
    set_files({"ONE.C", "TWO.C", "THREE.C"});
    int dup = define("dup", 0);
    ASSERT_EQ(dup, define("dup", 1));
    int caller = define("caller", 2);
    add_call(2, caller, "dup");
    link_cross_references();
    EXPECT_EQ((Ids{dup}), uses_of(caller));
    EXPECT_EQ((Ids{0}), values(module_links.uses[2]));
    EXPECT_EQ((Ids{2}), values(module_links.used_by[0]));
    EXPECT_EQ(Ids{}, values(module_links.used_by[1]));
}

// ------------------------------------------------------------------ maps

TEST_F(CrossReferenceTest, FourMapsWithAContinuationLine) {
    // MAIN.C calls into all four files, into itself first.
    set_files({"MAIN.C", "UTIL.C", "IO.C", "LIST.C"});
    add_module_row_for("MAIN.C");
    int main_id = add_procedure("main", 0);
    add_procedure("setup", 0);
    add_module_row_for("UTIL.C");
    add_procedure("util", 1);
    add_module_row_for("IO.C");
    add_procedure("io", 2);
    add_module_row_for("LIST.C");
    add_procedure("list", 3);
    for (const char* callee : {"setup", "util", "io", "list"}) add_call(0, main_id, callee);
    link_cross_references();
    print_cross_reference_maps();

    const std::string expected =
        kInit + module_header() + block(kModuleUses) +
        "          MAIN.C              MAIN.C              UTIL.C              IO.C                " +
        crlf("\n                              LIST.C              \n\n") +
        kFormFeed + module_header() + block(kModuleUsers) +
        entry("MAIN.C") + field("MAIN.C") + kModuleEnd +
        entry("UTIL.C") + field("MAIN.C") + kModuleEnd +
        entry("IO.C") + field("MAIN.C") + kModuleEnd +
        entry("LIST.C") + field("MAIN.C") + kModuleEnd +
        kFormFeed + procedure_header() + block(kProcedureUses) +
        crlf(module_text("MAIN.C")) +
        entry("main") + field("setup") + field("util") + field("io") + kContinuation + field("list") + kProcedureEnd +
        entry("setup") + kProcedureEnd +
        crlf(module_text("UTIL.C")) + entry("util") + kProcedureEnd +
        crlf(module_text("IO.C")) + entry("io") + kProcedureEnd +
        crlf(module_text("LIST.C")) + entry("list") + kProcedureEnd +
        kFormFeed + procedure_header() + block(kProcedureUsers) +
        crlf(module_text("MAIN.C")) + entry("main") + kProcedureEnd +
        entry("setup") + field("main") + kProcedureEnd +
        crlf(module_text("UTIL.C")) + entry("util") + field("main") + kProcedureEnd +
        crlf(module_text("IO.C")) + entry("io") + field("main") + kProcedureEnd +
        crlf(module_text("LIST.C")) + entry("list") + field("main") + kProcedureEnd +
        kFormFeed;
    EXPECT_EQ(visible(expected), visible(captured(&stdout_stream)));
    EXPECT_EQ("", captured(&spool_stream));
}

TEST_F(CrossReferenceTest, MapsWithNothingBelowTheirHeadingShareOnePage) {
    // No procedure row and no link: every map holds only its heading block,
    // the page keeps only its header's 3 lines, and no map changes page.
    set_files({"A.C"});
    link_cross_references();
    print_cross_reference_maps();
    const std::string expected = kInit + module_header() + block(kModuleUses) + block(kModuleUsers) +
                                 block(kProcedureUses) + block(kProcedureUsers) + kFormFeed;
    EXPECT_EQ(visible(expected), visible(captured(&stdout_stream)));
    EXPECT_STREQ("PROCEDURE CROSS REFERENCE MAP", page_state.title);
}

TEST_F(CrossReferenceTest, NamesAreCutTo19Characters) {
    set_files({"A.C"});
    const char* n19 = "nineteen_characters";
    const char* n20 = "twenty_characters_xx";
    const char* n25 = "twenty_five_characters_xx";
    int first = add_procedure(n19, 0);
    add_procedure(n20, 0);
    add_procedure(n25, 0);
    add_call(0, first, n20);
    add_call(0, first, n25);
    add_call(0, first, n19);
    link_cross_references();

    begin_maps("PROCEDURE CROSS REFERENCE MAP");
    print_procedure_map(ProcList::uses, kProcedureUses);
    const std::string expected =
        procedure_header() + block(kProcedureUses) +
        "          nineteen_characters twenty_characters_x twenty_five_charact nineteen_characters " + kProcedureEnd +
        "          twenty_characters_x " + kProcedureEnd + "          twenty_five_charact " + kProcedureEnd;
    EXPECT_EQ(visible(expected), visible(captured(&stdout_stream)));
}

TEST_F(CrossReferenceTest, LongModuleListContinuesOnANewPageUnderItsHeading) {
    // 23 entries of one item count 3 + 46 = 49 lines.  The continuations of
    // the next entry's list bring the count to 50 and 51 (still room for 5)
    // and 52, which starts a new page: header, heading block, and the
    // continuation once more.
    static char names[25][8];
    std::vector<const char*> files;
    for (int f = 0; f < 25; ++f) {
        std::snprintf(names[f], sizeof names[f], "F%02d.C", f);
        files.push_back(names[f]);
    }
    set_files(files);
    for (FileIndex f = 0; f < 23; ++f) add_module_link(module_links.uses, f, f);
    for (FileIndex v = 0; v < 10; ++v) add_module_link(module_links.uses, 23, v);
    add_module_link(module_links.uses, 24, 24);

    begin_maps("MODULE INTERACTION MAP");
    print_module_map(module_links.uses, kModuleUses);
    std::string expected = module_header() + block(kModuleUses);
    for (int f = 0; f < 23; ++f) expected += entry(names[f]) + field(names[f]) + kModuleEnd;
    expected += entry("F23.C") + field("F00.C") + field("F01.C") + field("F02.C") + kContinuation +
                field("F03.C") + field("F04.C") + field("F05.C") + kContinuation +
                field("F06.C") + field("F07.C") + field("F08.C") + kContinuation +
                kFormFeed + module_header() + block(kModuleUses) + kContinuation +
                field("F09.C") + kModuleEnd;
    expected += entry("F24.C") + field("F24.C") + kModuleEnd;
    EXPECT_EQ(visible(expected), visible(captured(&stdout_stream)));
    // Header 3, the repeated continuation 1, two entry ends 4; the heading
    // blocks count nothing.
    EXPECT_EQ(8, page_state.lines_used);
}

TEST_F(CrossReferenceTest, ModuleMapEntriesNeverStartAPage) {
    // 30 entries count 3 + 60 lines, past the 56 a page may hold, on one page.
    static char names[30][8];
    std::vector<const char*> files;
    for (int f = 0; f < 30; ++f) {
        std::snprintf(names[f], sizeof names[f], "F%02d.C", f);
        files.push_back(names[f]);
        add_module_link(module_links.used_by, static_cast<FileIndex>(f), static_cast<FileIndex>(f));
    }
    set_files(files);
    begin_maps("MODULE INTERACTION MAP");
    print_module_map(module_links.used_by, kModuleUsers);
    std::string expected = module_header() + block(kModuleUsers);
    for (int f = 0; f < 30; ++f) expected += entry(names[f]) + field(names[f]) + kModuleEnd;
    EXPECT_EQ(visible(expected), visible(captured(&stdout_stream)));
    EXPECT_EQ(63, page_state.lines_used);
}

TEST_F(CrossReferenceTest, ProcedureMapTestsThePageAfterEveryRow) {
    // Header 3 + module row 2 + 47 procedure rows = 52 ends the first page
    // after row 46.  The second page counts its header 3, rows 47-49, the
    // module row 2 and rows 50-93: 52 again.  Row 94 is on a third page.
    // The entry of row 0 has a continuation line, which counts too, so its
    // page ends one row earlier: after row 45.
    static char names[95][8];
    set_files({"A.C", "B.C"});
    add_module_row_for("A.C");
    for (int i = 0; i < 95; ++i) {
        if (i == 50) add_module_row_for("B.C");
        std::snprintf(names[i], sizeof names[i], "p%02d", i);
        add_procedure(names[i], i < 50 ? 0 : 1);
    }
    for (int callee = 1; callee <= 4; ++callee) add_call(0, 1, names[callee]);
    link_cross_references();

    auto expected_map = [&](const char* heading, bool uses) {
        std::string out = procedure_header() + block(heading) + crlf(module_text("A.C"));
        for (int i = 0; i < 95; ++i) {
            if (i == 50) out += crlf(module_text("B.C"));
            out += entry(names[i]);
            if (uses && i == 0) {
                out += field("p01") + field("p02") + field("p03") + kContinuation + field("p04");
            } else if (!uses && i >= 1 && i <= 4) {
                out += field("p00");
            }
            out += kProcedureEnd;
            if (i == (uses ? 45 : 46) || i == (uses ? 92 : 93)) out += kFormFeed + procedure_header() + block(heading);
        }
        return out;
    };
    begin_maps("PROCEDURE CROSS REFERENCE MAP");
    clear_captured(&stdout_stream);
    print_procedure_map(ProcList::uses, kProcedureUses);
    EXPECT_EQ(visible(expected_map(kProcedureUses, true)), visible(captured(&stdout_stream)));

    begin_maps("PROCEDURE CROSS REFERENCE MAP");
    clear_captured(&stdout_stream);
    print_procedure_map(ProcList::used_by, kProcedureUsers);
    EXPECT_EQ(visible(expected_map(kProcedureUsers, false)), visible(captured(&stdout_stream)));
}

TEST_F(CrossReferenceTest, ProcedureMapFollowsTheTableOrder) {
    // The rows as they stand, sorted or not; a procedure row of a name
    // defined twice shows the one entry twice.
    set_files({"A.C", "B.C"});
    int zeta = add_procedure("zeta", 0);
    add_procedure("alpha", 0);
    add_module_row_for("B.C");
    add_row("int zeta()", define("zeta", 1));
    add_call(0, zeta, "alpha");
    link_cross_references();
    begin_maps("PROCEDURE CROSS REFERENCE MAP");
    clear_captured(&stdout_stream);
    print_procedure_map(ProcList::uses, kProcedureUses);
    const std::string expected = procedure_header() + block(kProcedureUses) + entry("zeta") + field("alpha") +
                                 kProcedureEnd + entry("alpha") + kProcedureEnd + crlf(module_text("B.C")) +
                                 entry("zeta") + field("alpha") + kProcedureEnd;
    EXPECT_EQ(visible(expected), visible(captured(&stdout_stream)));
}

}  // namespace
