// The procedure tree: ids, the pre-order searches with their match tests,
// the id lists of who uses whom, and the module links.
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "csource.h"
#include "test_support.h"

namespace {

using Values = std::vector<int>;

Values values_of(IdList list) {
    Values values;
    for (IdNode* cell = list; cell != nullptr; cell = cell->next) values.push_back(cell->value);
    return values;
}

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { reset_for_test(); }

    // Enters name as if defined in file `file`; returns its id.
    static int define(const char* name, int file = 0) {
        return insert_proc(&proc_tree.root, name, static_cast<FileIndex>(file));
    }

    // The id and the defining file that a lookup ignoring case finds, or 0 and -1.
    static std::pair<int, int> lookup(const char* name) {
        ProcId id = 0;
        FileIndex file = -1;
        return find_proc_by_name(proc_tree.root, name, &id, &file) == 1 ? std::make_pair(int{id}, int{file})
                                                                        : std::make_pair(0, -1);
    }
};

using Found = std::pair<int, int>;  // id, file

TEST_F(TreeTest, IdsInOrderOfFirstDefinitionAndFileOfTheFirst) {
    EXPECT_EQ(1, define("parse", 0));
    ProcNode* root = proc_tree.root;
    EXPECT_EQ(2, define("emit", 1));
    EXPECT_EQ(1, define("parse", 2));
    EXPECT_EQ(3, define("scan", 2));
    EXPECT_EQ(2, define("emit", 3));
    EXPECT_EQ(3, proc_id_counter);
    EXPECT_EQ(root, proc_tree.root);  // the root stays; only an empty tree gets a new one

    EXPECT_EQ(Found(1, 0), lookup("parse"));
    EXPECT_EQ(Found(2, 1), lookup("emit"));
    EXPECT_EQ(Found(3, 2), lookup("scan"));
    // The lookups answer through their results alone.
    EXPECT_EQ(0, current_proc_id);
    EXPECT_EQ(0, file_list.current);
}

TEST_F(TreeTest, OrderedByUnsignedBytesCaseSensitively) {
    define("m");
    define("Z");     // 'Z' < 'm'
    define("\xE9");  // above every ASCII byte
    define("a");     // 'Z' < 'a' < 'm'
    ProcNode* root = proc_tree.root;
    ASSERT_NE(nullptr, root->left);
    ASSERT_NE(nullptr, root->right);
    EXPECT_STREQ("Z", root->left->entry->name);
    EXPECT_STREQ("\xE9", root->right->entry->name);
    ASSERT_NE(nullptr, root->left->right);
    EXPECT_STREQ("a", root->left->right->entry->name);
    EXPECT_EQ(nullptr, root->left->left);
}

// Twins that differ only in case: the lookup finds the first in pre-order
// (a node, then its left subtree, then its right), whichever came first.
TEST_F(TreeTest, CaseTwinsFirstInPreOrder) {
    struct {
        std::vector<const char*> names;  // defined in this order
        int found;                       // id that the probe finds
        const char* probe;
    } rows[] = {
        {{"Init", "init"}, 1, "INIT"},       // root before its right child
        {{"init", "Init"}, 1, "INIT"},       // root before its left child
        {{"M", "Init", "init"}, 2, "init"},  // twins on both sides of "M": left first
        {{"M", "init", "Init"}, 3, "init"},  // ... even when defined later
        {{"M", "x", "X"}, 2, "X"},           // a node before its left child
    };
    for (const auto& row : rows) {
        reset_for_test();
        int file = 0;
        for (const char* name : row.names) define(name, file++);  // each in file id - 1
        EXPECT_EQ(Found(row.found, row.found - 1), lookup(row.probe)) << row.names[1] << " " << row.names.back();
    }
}

TEST_F(TreeTest, OnlyATooZMatchTheirSmallLetters) {
    // Names compared eight bytes at a time and in their last bytes: the
    // bytes next to A and Z, and bytes past 127, match only themselves.
    const struct {
        const char* defined;
        const char* probe;
        bool found;
    } rows[] = {
        {"Parse_Line", "pARSE_lINE", true},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", true},
        {"abcdefgh", "ABCDEFGH", true},
        {"abcdefghiJ", "ABCDEFGHIj", true},
        {"abcdefghij", "abcdefghik", false},
        {"abcdefghi", "abcdefgh", false},
        {"abcdefgh", "abcdefghi", false},
        {"x@", "x`", false},
        {"x[", "x{", false},
        {"long_name_@", "LONG_NAME_`", false},
        {"long_name_[", "LONG_NAME_{", false},
        {"\xC1" "bc", "\xE1" "bc", false},
        {"na\xC9ve_name_x", "NA\xC9VE_NAME_X", true},
        {"na\xC9ve_name_x", "NA\xE9VE_NAME_X", false},
    };
    for (const auto& row : rows) {
        reset_for_test();
        define(row.defined);
        EXPECT_EQ(row.found ? Found(1, 0) : Found(0, -1), lookup(row.probe)) << row.defined << " / " << row.probe;
    }
}

TEST_F(TreeTest, EmptyTreeAndMissesChangeNothing) {
    for (int pass = 0; pass < 2; ++pass) {
        ProcId id = 5;
        FileIndex file = 9;
        char name[8] = "kept";
        IdNode sentinel{nullptr, 42};
        IdList list = &sentinel;
        EXPECT_EQ(0, find_proc_by_name(proc_tree.root, "absent", &id, &file));
        EXPECT_EQ(0, find_proc_by_id(proc_tree.root, 99, name));
        EXPECT_EQ(0, find_uses_list(proc_tree.root, 99, &list));
        EXPECT_EQ(0, find_used_by_list(proc_tree.root, 99, &list));
        EXPECT_EQ(0, add_uses(proc_tree.root, 99, 1));
        EXPECT_EQ(0, add_used_by(proc_tree.root, 99, 1));
        EXPECT_EQ(5, id);
        EXPECT_EQ(9, file);
        EXPECT_STREQ("kept", name);
        EXPECT_EQ(&sentinel, list);
        // Second pass: a tree that lacks them.
        define("present");
    }
    EXPECT_EQ(nullptr, proc_tree.root->entry->uses);
    EXPECT_EQ(nullptr, proc_tree.root->entry->used_by);
}

TEST_F(TreeTest, FindByIdCopiesTheName) {
    define("alpha");
    define("beta");
    char name[16] = "";
    EXPECT_EQ(1, find_proc_by_id(proc_tree.root, 2, name));
    EXPECT_STREQ("beta", name);
}

// Walked, or through the index of runs past the default sizes.
TEST_F(TreeTest, IdListsHoldEachValueOnceInOrderOfFirstAddition) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "walked");
        reset_for_test();
        if (indexed) index_id_lists();
        int caller = define("caller");
        int callee = define("callee");
        for (int id : {3, 1, 3, 2, 1, callee})
            EXPECT_EQ(1, add_uses(proc_tree.root, static_cast<ProcId>(caller), static_cast<ProcId>(id)));
        for (int id : {2, 2, 1}) EXPECT_EQ(1, add_used_by(proc_tree.root, static_cast<ProcId>(callee), static_cast<ProcId>(id)));

        IdList uses = nullptr;
        IdList used_by = nullptr;
        ASSERT_EQ(1, find_uses_list(proc_tree.root, static_cast<ProcId>(caller), &uses));
        ASSERT_EQ(1, find_used_by_list(proc_tree.root, static_cast<ProcId>(callee), &used_by));
        EXPECT_EQ((Values{3, 1, 2}), values_of(uses));
        EXPECT_EQ((Values{2, 1}), values_of(used_by));
        // Each list belongs to its own entry.
        ASSERT_EQ(1, find_used_by_list(proc_tree.root, static_cast<ProcId>(caller), &used_by));
        EXPECT_EQ(Values{}, values_of(used_by));
    }
}

TEST_F(TreeTest, ModuleLinks) {
    for (int value : {4, 0, 4, 2, 0}) add_module_link(module_links.uses, 0, static_cast<FileIndex>(value));
    add_module_link(module_links.used_by, 399, 399);
    EXPECT_EQ((Values{4, 0, 2}), values_of(module_links.uses[0]));
    EXPECT_EQ((Values{399}), values_of(module_links.used_by[399]));
    EXPECT_EQ(Values{}, values_of(module_links.used_by[0]));
    EXPECT_EQ(Values{}, values_of(module_links.uses[399]));
}

// Many long lists through the index, which grows several times: each
// keeps its values once, in order of first addition.
TEST_F(TreeTest, IndexedListsMatchTheirModelPastTheIndexFirstRoom) {
    make_module_link_room(3000);
    index_id_lists();
    std::mt19937 random(7);
    std::vector<Values> model(3000);
    for (int i = 0; i < 400000; ++i) {
        const int list = static_cast<int>(random() % 3000);
        const int value = static_cast<int>(random() % (list < 10 ? 40000 : 60));  // ten very long lists
        add_module_link(module_links.used_by, list, value);
        Values& m = model[static_cast<size_t>(list)];
        if (std::find(m.begin(), m.end(), value) == m.end()) m.push_back(value);
    }
    for (int list = 0; list < 3000; ++list) {
        ASSERT_EQ(model[static_cast<size_t>(list)], values_of(module_links.used_by[list])) << "list " << list;
        EXPECT_EQ(Values{}, values_of(module_links.uses[list]));
    }
}

// 1024 names defined in sorted order make a chain 1024 deep, leaning right
// when ascending and left when descending.  The searches must walk it on a
// small stack.
struct ChainResults {
    const char* probe;  // the deepest name, in capitals
    int by_name_id;
    int by_name_file;
    char deepest[16];
    int added;
    Values uses;
};

void* walk_chain(void* arg) {
    auto* results = static_cast<ChainResults*>(arg);
    ProcId id = 0;
    FileIndex file = -1;
    find_proc_by_name(proc_tree.root, results->probe, &id, &file);
    results->by_name_id = id;
    results->by_name_file = file;
    find_proc_by_id(proc_tree.root, 1024, results->deepest);
    results->added = add_uses(proc_tree.root, 1024, 1) + add_used_by(proc_tree.root, 1024, 1024);
    IdList list = nullptr;
    find_uses_list(proc_tree.root, 1024, &list);
    results->uses = values_of(list);
    return nullptr;
}

TEST_F(TreeTest, DegenerateChainOf1024) {
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        reset_for_test();
        char name[16];
        for (int i = 0; i < 1024; ++i) {
            std::snprintf(name, sizeof name, "n%04d", ascending ? i : 1023 - i);
            ASSERT_EQ(i + 1, define(name, i % 400));
        }
        int depth = 0;
        for (ProcNode* node = proc_tree.root; node != nullptr; node = ascending ? node->right : node->left) ++depth;
        ASSERT_EQ(1024, depth);

        ChainResults results{};
        results.probe = ascending ? "N1023" : "N0000";
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 32 * 1024);
        pthread_t thread;
        ASSERT_EQ(0, pthread_create(&thread, &attr, walk_chain, &results));
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);

        EXPECT_EQ(1024, results.by_name_id);
        EXPECT_EQ(1023 % 400, results.by_name_file);
        EXPECT_STREQ(ascending ? "n1023" : "n0000", results.deepest);
        EXPECT_EQ(2, results.added);
        EXPECT_EQ(Values{1}, results.uses);
    }
}

// The tree as inserting each name by a descent from the root builds it,
// and its first match in pre-order ignoring case: the model of the shape,
// the ids and the lookups.
struct ModelNode {
    std::string name;
    int id;
    int file;
    std::unique_ptr<ModelNode> left, right;
};

struct ModelTree {
    std::unique_ptr<ModelNode> root;
    int ids = 0;

    int insert(const std::string& name, int file) {
        std::unique_ptr<ModelNode>* link = &root;
        while (*link != nullptr) {
            int c = std::strcmp((*link)->name.c_str(), name.c_str());
            if (c == 0) return (*link)->id;
            link = c > 0 ? &(*link)->left : &(*link)->right;
        }
        *link = std::make_unique<ModelNode>(ModelNode{name, ++ids, file, nullptr, nullptr});
        return ids;
    }

    static const ModelNode* first_alike(const ModelNode* node, const std::string& probe) {
        if (node == nullptr) return nullptr;
        if (compare_ignoring_case(node->name.c_str(), probe.c_str()) == 0) return node;
        const ModelNode* found = first_alike(node->left.get(), probe);
        return found != nullptr ? found : first_alike(node->right.get(), probe);
    }
};

::testing::AssertionResult same_shape(const ModelNode* model, const ProcNode* node, const std::string& path) {
    if (model == nullptr || node == nullptr) {
        if (model == nullptr && node == nullptr) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "at " << path << ": " << (model == nullptr ? "an extra node" : "no node");
    }
    if (model->name != node->entry->name || model->id != node->entry->id || model->file != node->entry->file_index)
        return ::testing::AssertionFailure() << "at " << path << ": " << node->entry->name << " id " << node->entry->id
                                             << ", not " << model->name << " id " << model->id;
    ::testing::AssertionResult left = same_shape(model->left.get(), node->left, path + "L");
    if (!left) return left;
    return same_shape(model->right.get(), node->right, path + "R");
}

// Every node, reached through the tree's own links, as a node of the
// balanced index must be: its height one more than the taller of its two
// sides, which differ in height by at most one.
::testing::AssertionResult index_balanced(const ProcNode* root) {
    std::vector<const ProcNode*> stack;
    if (root != nullptr) stack.push_back(root);
    while (!stack.empty()) {
        const ProcNode* node = stack.back();
        stack.pop_back();
        const int lower = node->lower != nullptr ? node->lower->height : 0;
        const int higher = node->higher != nullptr ? node->higher->height : 0;
        if (node->height != 1 + std::max(lower, higher) || lower - higher > 1 || higher - lower > 1)
            return ::testing::AssertionFailure() << node->entry->name << ": height " << node->height << ", its sides "
                                                 << lower << " and " << higher;
        for (const ProcNode* next : {node->left, node->right}) {
            if (next != nullptr) stack.push_back(next);
        }
    }
    return ::testing::AssertionSuccess();
}

// The balanced index must build the very tree that descents from the root
// build, in any order of names: random ones, with repeats and names alike
// but for case, and long sorted runs, past the indexes' first room.
TEST_F(TreeTest, SameTreeAsInsertionByDescent) {
    std::mt19937 random(20261224);
    auto random_name = [&random]() {
        static const char letters[] = "aAbB_z";
        std::string name(1 + random() % 4, ' ');
        for (char& c : name) c = letters[random() % 6];
        return name;
    };
    std::vector<std::string> shuffled;
    for (int i = 0; i < 3000; ++i) shuffled.push_back(random_name());
    std::vector<std::string> ascending;
    for (int i = 0; i < 2500; ++i) ascending.push_back("s" + std::to_string(100000 + i));
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::string> zigzag;  // from both ends inwards
    for (size_t i = 0; i < ascending.size() / 2; ++i) {
        zigzag.push_back(ascending[i]);
        zigzag.push_back(ascending[ascending.size() - 1 - i]);
    }
    std::vector<std::string> runs;  // sorted runs among random names
    for (int i = 0; i < 2000; ++i) runs.push_back(i % 500 < 400 ? "r" + std::to_string(1000 + i) : random_name());
    // Names alike in their first four bytes or more, names of four bytes
    // and of fewer, and names that end where another goes on.
    std::vector<std::string> alike;
    static const char* const stems[] = {"ext4_mb_", "ext4_mb", "ext4", "ext", "ext4_MB_", "\xE9xt4_mb_", ""};
    for (int i = 0; i < 3000; ++i) alike.push_back(stems[random() % 7] + (random() % 5 == 0 ? "" : random_name()));

    const std::pair<const char*, std::vector<std::string>*> sequences[] = {
        {"random", &shuffled}, {"ascending", &ascending}, {"descending", &descending},
        {"zigzag", &zigzag},   {"runs", &runs},         {"alike", &alike},
    };
    for (const auto& [what, names] : sequences) {
        SCOPED_TRACE(what);
        reset_for_test();
        ModelTree model;
        for (size_t i = 0; i < names->size(); ++i) {
            const int file = static_cast<int>(i % 7);
            ASSERT_EQ(model.insert((*names)[i], file), define((*names)[i].c_str(), file)) << (*names)[i];
        }
        EXPECT_EQ(model.ids, proc_id_counter);
        ASSERT_TRUE(same_shape(model.root.get(), proc_tree.root, "root"));
        EXPECT_TRUE(index_balanced(proc_tree.root));
        for (const std::string& name : *names) {
            std::string probe = name;
            for (char& c : probe) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            const ModelNode* first = ModelTree::first_alike(model.root.get(), probe);
            ASSERT_NE(nullptr, first);
            EXPECT_EQ(Found(first->id, first->file), lookup(probe.c_str())) << probe;
        }
    }
}

// Names of one pattern, as code bases have them, spread over the table
// that answers the searches by name: its probes stay short, also where the
// names differ only at the top of their eight-byte words.
TEST_F(TreeTest, NamesOfOnePatternSpreadOverTheIndex) {
    const struct {
        const char* pattern;
        int count;
    } families[] = {
        {"cmd_%04d", 900}, {"x%07d", 900},          {"fn%06d", 900},           {"proc_%05d", 3000},
        {"a%015d", 3000},  {"module_init_%04x", 3000}, {"handler%d", 3000}, {"get_reg%d_value", 3000},
        {"abcdefg%cbcdefg%c", 0},  // each letter and digit at the top of two words
    };
    for (const auto& family : families) {
        SCOPED_TRACE(family.pattern);
        reset_for_test();
        std::vector<std::string> names;
        char name[64];
        if (family.count == 0) {
            const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789_";
            for (char x : chars)
                for (char y : chars) {
                    std::snprintf(name, sizeof name, family.pattern, x, y);
                    names.push_back(name);
                }
        }
        for (int i = 0; i < family.count; ++i) {
            std::snprintf(name, sizeof name, family.pattern, i);
            names.push_back(name);
        }
        for (const std::string& n : names) define(n.c_str());
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(static_cast<int>(i + 1), lookup(names[i].c_str()).first) << names[i];
            EXPECT_EQ(Found(0, -1), lookup((names[i] + "_").c_str()));
        }
        const NameIndexStats stats = name_index_stats();
        EXPECT_FALSE(stats.sorted);
        EXPECT_LE(stats.steps, 2 * stats.probes);
    }
}

// The entry that a walk of the tree in pre-order meets first whose name is
// name but for case.
const ProcEntry* first_in_pre_order(const ProcNode* node, const char* name) {
    if (node == nullptr) return nullptr;
    if (compare_ignoring_case(node->entry->name, name) == 0) return node->entry;
    const ProcEntry* left = first_in_pre_order(node->left, name);
    return left != nullptr ? left : first_in_pre_order(node->right, name);
}

// Names chosen to share the low bits of their hash all go to one part of
// that table, where each probe would walk all of them: linking would take
// time in the square of the names.  The entries sorted by folded name take
// its place, whether the crowd is met as the table is filled (defined
// names) or only as it is searched (names called but never defined), and
// each search finds what it found: of names alike but for case, the one
// met first in pre-order.
TEST_F(TreeTest, NamesMadeToCrowdTheIndexGiveWayToASortedOne) {
    constexpr uint32_t kLowBits = 0xFFF;  // every slot the table has for up to 2047 names
    std::mt19937 random(7);
    const auto crowded_name = [&random] {
        for (;;) {
            std::string name = "n";
            for (int i = 0; i < 9; ++i) name += static_cast<char>('a' + random() % 26);
            if ((name_table_hash(name.c_str()) & kLowBits) == 0) return name;
        }
    };
    for (bool crowd_defined : {true, false}) {
        SCOPED_TRACE(crowd_defined ? "a crowd of defined names" : "a crowd of names only called");
        reset_for_test();
        // Met as the table is searched: a crowd too small to be seen as it
        // is filled, among names spread, and many calls of names that go
        // to it.
        std::vector<std::string> defined, absent;
        for (int i = 0; i < 400; ++i) {
            if (crowd_defined || i < 60) defined.push_back(crowded_name());
            absent.push_back(crowded_name());
        }
        for (int i = 0; !crowd_defined && i < 1000; ++i) defined.push_back("p" + std::to_string(i));
        for (const std::string& name : defined) define(name.c_str());
        // Twins alike but for case: the one met first in pre-order is found.
        for (size_t i = 0; i < defined.size(); i += 100) {
            std::string twin = defined[i];
            for (char& c : twin) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            define(twin.c_str(), 3);
        }
        for (const std::string& name : absent) EXPECT_EQ(Found(0, -1), lookup(name.c_str())) << name;
        for (const std::string& name : defined) {
            std::string upper = name;
            upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
            const ProcEntry* first = first_in_pre_order(proc_tree.root, upper.c_str());
            ASSERT_NE(nullptr, first);
            EXPECT_EQ(Found(first->id, first->file_index), lookup(upper.c_str())) << upper;
        }
        const NameIndexStats stats = name_index_stats();
        EXPECT_TRUE(stats.sorted);
        // Crowded to the end, the probes would take more steps than that.
        EXPECT_LT(stats.steps, 8 * stats.probes + 4096 + 1000);
    }
}

TEST(DupString, OwnedCopy) {
    const char text[] = "name";
    char* copy = dup_string(text);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(text, copy);
    EXPECT_STREQ("name", copy);
    release_memory(copy);
}

}  // namespace
