// The stores of what the listing pass finds: the procedure tree with the
// id lists of who uses whom, the call table, and the module links.
//
// The tree is ordered by the case-sensitive name alone and is not
// balanced: its shape is the one that inserting the names one by one, in
// the order first defined, gives.  The searches by id and by name ignoring
// case can't descend it: they stand for a walk in pre-order (node, left,
// right) that stops at the first match, which decides among names that
// differ only in case.
//
// Descending it to insert would cost as much as its depth, and names
// defined in sorted order make it one chain.  So the same nodes are also
// kept in a balanced tree (AVL, with its links in the nodes) of the same
// order, which finds in O(log n) a new name's neighbours in order among
// the names already in.  Of the two, the one inserted later (the larger
// id) is the new node's parent in the unbalanced tree: the new name is the
// left child of the one above it or the right child of the one below it,
// exactly where a descent from the root would have put it.
//
// The linker searches once per call record, so the walks are answered from
// two indexes that give the same results: every entry by its id (ids are
// unique), and a hash table, filled by one pre-order walk once the tree
// stops growing, that holds for every name folded to lower case the entry
// that the walk meets first.  Names made to crowd one part of that table
// (a fixed hash lets an input choose them) would make each probe walk all
// of them, and linking take time in the square of the names: once its
// probes grow that long, the table gives way for the rest of the run to
// the same entries sorted by folded name, searched by halves.
// The walks keep their own stack, so a degenerate tree (a chain) can't
// exhaust the call stack.
#include <algorithm>
#include <cstring>

#include "csource.h"

ProcTree proc_tree;
ProcId proc_id_counter;
ProcId current_proc_id;
CallTable call_table;
ModuleLinks module_links;
MemoryPool record_pool;

namespace {

// The storage of the call table and of the module links.
CallRecord call_records[kMaxCallRecords];
IdList module_uses[kMaxFiles];
IdList module_used_by[kMaxFiles];

// Three arrays in one block, with room for every node (and one more, for
// ids counted from 1): the stack of a pre-order walk, the entries by id,
// and the name table with twice as many slots, a power of two.  Every
// procedure has a row of the table of contents, so within the table's
// default limit the first block, made at the first insert, has room for
// every node; past it, the block is made again twice as large.
ProcNode* balanced_root;  // the nodes in the balanced tree
ProcNode** walk_stack;
ProcEntry** entry_by_id;
ProcEntry** name_slots;
// For each name slot, the hash and the length of its entry's name, so that
// a probe compares names only when both agree.
struct NameKey {
    uint32_t hash;
    uint32_t length;
};
NameKey* name_keys;
// The name table's guard: the steps its probes take are counted since it
// was last filled, and more than kStepsPerProbe a probe (with some slack)
// is far more than names spread by the hash take at the table's load of
// at most one half.  The searches then go to the sorted index instead
// (sorted_names).  Either way a name finds the same entry.
constexpr uint64_t kStepsPerProbe = 8;
constexpr uint64_t kStepsSlack = 4096;
uint64_t probe_steps;
uint64_t probes_made;
bool names_sorted;  // for the rest of the run
size_t sorted_count;
int index_capacity;  // a power of two
int node_count;
bool name_table_ready;

// Room in the indexes for one more node.
void make_index_room() {
    if (walk_stack != nullptr && node_count + 1 < index_capacity) return;
    int capacity = 1;
    if (walk_stack == nullptr) {
        while (capacity <= default_limits.max_toc_rows) capacity *= 2;
    } else if (index_capacity <= INT32_MAX / 4) {
        capacity = 2 * index_capacity;
    } else {
        fail_out_of_memory();
    }
    size_t n = static_cast<size_t>(capacity);
    auto** block = static_cast<ProcNode**>(
        allocate_memory(n * (sizeof(ProcNode*) + 3 * sizeof(ProcEntry*) + 2 * sizeof(NameKey))));
    if (block == nullptr) fail_out_of_memory();
    auto** by_id = reinterpret_cast<ProcEntry**>(block + n);
    if (walk_stack != nullptr) {
        std::memcpy(by_id, entry_by_id, sizeof(ProcEntry*) * static_cast<size_t>(node_count + 1));
        release_memory(walk_stack);
    }
    walk_stack = block;
    entry_by_id = by_id;
    name_slots = entry_by_id + n;
    name_keys = reinterpret_cast<NameKey*>(name_slots + 2 * n);
    index_capacity = capacity;
    name_table_ready = false;
}

int height_of(const ProcNode* node) {
    return node != nullptr ? node->height : 0;
}

void update_height(ProcNode* node) {
    int lower = height_of(node->lower);
    int higher = height_of(node->higher);
    node->height = 1 + (lower > higher ? lower : higher);
}

// The subtree of the balanced tree with its child on that side on top.
ProcNode* lift_lower(ProcNode* node) {
    ProcNode* top = node->lower;
    node->lower = top->higher;
    top->higher = node;
    update_height(node);
    update_height(top);
    return top;
}

ProcNode* lift_higher(ProcNode* node) {
    ProcNode* top = node->higher;
    node->higher = top->lower;
    top->lower = node;
    update_height(node);
    update_height(top);
    return top;
}

// The subtree at node, its sides' heights again at most 1 apart.
ProcNode* rebalance(ProcNode* node) {
    update_height(node);
    int balance = height_of(node->lower) - height_of(node->higher);
    if (balance > 1) {
        if (height_of(node->lower->lower) < height_of(node->lower->higher)) node->lower = lift_higher(node->lower);
        return lift_lower(node);
    }
    if (balance < -1) {
        if (height_of(node->higher->higher) < height_of(node->higher->lower)) node->higher = lift_lower(node->higher);
        return lift_higher(node);
    }
    return node;
}

// An AVL tree of n nodes is less than 1.45 log2(n + 2) high: 46 for the
// most nodes an int id can count.
constexpr int kMaxBalancedHeight = 64;

// The way down the balanced tree to where a new name goes: the nodes met,
// and for each whether the name is below it (the lower side).
struct BalancedPath {
    ProcNode* nodes[kMaxBalancedHeight];
    bool lower[kMaxBalancedHeight];
    int depth;
};

// Hangs node at the end of its path and restores the balance on the way
// back up.  Above the first subtree whose height the insertion leaves as
// it was (at the latest, one that was turned), nothing changes.
void add_balanced(const BalancedPath& path, ProcNode* node) {
    ProcNode* subtree = node;
    for (int i = path.depth - 1; i >= 0; --i) {
        ProcNode* top = path.nodes[i];
        (path.lower[i] ? top->lower : top->higher) = subtree;
        const int height = top->height;
        subtree = rebalance(top);
        if (subtree == top && top->height == height) return;
    }
    balanced_root = subtree;
}

// Calls visit for every node in pre-order until it returns true; returns
// that node, or nullptr.
template <typename Visit>
ProcNode* walk_pre_order(ProcNode* root, Visit visit) {
    if (root == nullptr) return nullptr;
    int top = 0;
    walk_stack[top++] = root;
    while (top > 0) {
        ProcNode* node = walk_stack[--top];
        if (visit(node->entry)) return node;
        if (node->right != nullptr) walk_stack[top++] = node->right;
        if (node->left != nullptr) walk_stack[top++] = node->left;
    }
    return nullptr;
}

ProcEntry* find_by_id(ProcNode* root, ProcId id) {
    if (root == nullptr || id < 1 || id > node_count) return nullptr;
    return entry_by_id[id];
}

// A to Z as a to z.  A range test: through the byte class table the
// folding of names costs 1% more of a run on the kernel48 benchmark set.
unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The first `bytes` bytes of text through map, the first the highest,
// zeros past the text's end.
template <int bytes, typename Map>
uint64_t prefix_of(const char* text, Map map) {
    uint64_t prefix = 0;
    for (int i = 0; i < bytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(*text);
        prefix = prefix << 8 | map(c);
        if (c != '\0') ++text;  // past the end, zeros
    }
    return prefix;
}

// A name's first four bytes as they stand, which order as strcmp orders
// them (ProcNode::name_prefix).
uint32_t name_prefix_of(const char* name) {
    return static_cast<uint32_t>(prefix_of<4>(name, [](unsigned char c) { return c; }));
}

// Eight bytes of a name with A to Z as a to z, all at once: a byte below
// 0x80 whose low seven bits reach "A" but not past "Z" gains 0x20.
uint64_t fold_word(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    const uint64_t low_bits = word & ~kHighBits;
    const uint64_t from_a = low_bits + (0x80 - 'A') * kOnes;       // high bit: at least "A"
    const uint64_t past_z = low_bits + (0x80 - 'Z' - 1) * kOnes;   // high bit: past "Z"
    const uint64_t upper = from_a & ~past_z & ~word & kHighBits;
    return word | upper >> 2;
}

// The key of a name: its length and its hash with A to Z as a to z, eight
// bytes at a time (a byte at a time, hashing took 6% of a run's
// instructions on the kernel sources of the benchmark).  A product carries
// only upwards, so after each word the high half is folded onto the low
// one, and at the end the whole is multiplied and folded once more: bytes
// that differ only at the top of their words (the digits of "cmd_0000" to
// "cmd_0899") must still reach the low bits that choose a slot.
NameKey key_of(const char* name) {
    constexpr uint64_t kMultiplier = 0xFF51AFD7ED558CCDull;
    const size_t length = std::strlen(name);
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        std::memcpy(&word, name + at, 8);
        h = (h ^ fold_word(word)) * kMultiplier;
        h ^= h >> 32;
    }
    if (at < length) {
        // The last bytes: of the name's last eight, those not hashed yet
        // (any choice of them that depends on the name alone will do).
        uint64_t word = 0;
        if (length >= 8) {
            std::memcpy(&word, name + length - 8, 8);
            word >>= 8 * (8 - (length - at));
        } else {
            for (size_t i = 0; i < length; ++i) word = word << 8 | static_cast<unsigned char>(name[i]);
        }
        h = (h ^ fold_word(word)) * kMultiplier;
        h ^= h >> 32;
    }
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return NameKey{static_cast<uint32_t>(h), static_cast<uint32_t>(length)};
}

// Two names of length bytes each are alike but for case, eight bytes at a
// time.
bool alike_but_for_case(const char* a, const char* b, size_t length) {
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (fold_word(x) != fold_word(y)) return false;
    }
    if (at < length && length >= 8) {  // the last eight bytes, some compared already
        uint64_t x, y;
        std::memcpy(&x, a + length - 8, 8);
        std::memcpy(&y, b + length - 8, 8);
        return fold_word(x) == fold_word(y);
    }
    for (; at < length; ++at) {
        if (fold(static_cast<unsigned char>(a[at])) != fold(static_cast<unsigned char>(b[at]))) return false;
    }
    return true;
}

// The slot that holds name ignoring case, or the empty slot where it goes;
// key is the name's.
size_t name_slot(const char* name, const NameKey& key) {
    const size_t mask = 2 * static_cast<size_t>(index_capacity) - 1;
    size_t i = key.hash & mask;
    uint64_t steps = 0;
    for (; name_slots[i] != nullptr; i = (i + 1) & mask) {
        const NameKey& held = name_keys[i];
        if (held.hash == key.hash && held.length == key.length &&
            alike_but_for_case(name_slots[i]->name, name, key.length))
            break;
        ++steps;
    }
    probe_steps += steps;
    ++probes_made;
    return i;
}

// The probes since the table was filled took far longer than the hash
// spreads names.
bool crowded() {
    return probe_steps > kStepsPerProbe * probes_made + kStepsSlack;
}

// The sorted index, in the room of the name table (two pointers a node):
// each entry with its place in pre-order, sorted by folded name and, among
// names alike but for case, by that place.  std::sort needs no memory of
// its own.
struct SortedName {
    ProcEntry* entry;
    size_t order;
};

SortedName* sorted_names() {
    return reinterpret_cast<SortedName*>(name_slots);
}

void sort_names(ProcNode* root) {
    SortedName* sorted = sorted_names();
    size_t count = 0;
    walk_pre_order(root, [sorted, &count](ProcEntry* e) {
        sorted[count] = SortedName{e, count};
        ++count;
        return false;
    });
    sorted_count = count;
    std::sort(sorted, sorted + count, [](const SortedName& a, const SortedName& b) {
        const int c = compare_ignoring_case(a.entry->name, b.entry->name);
        return c < 0 || (c == 0 && a.order < b.order);
    });
}

ProcEntry* find_sorted(const char* name) {
    SortedName* const begin = sorted_names();
    SortedName* const end = begin + sorted_count;
    const SortedName* at = std::lower_bound(begin, end, name, [](const SortedName& e, const char* key) {
        return compare_ignoring_case(e.entry->name, key) < 0;
    });
    return at != end && compare_ignoring_case(at->entry->name, name) == 0 ? at->entry : nullptr;
}

void fill_name_table(ProcNode* root) {
    if (!names_sorted) {
        std::memset(name_slots, 0, sizeof(ProcEntry*) * 2 * static_cast<size_t>(index_capacity));
        probe_steps = 0;
        probes_made = 0;
        const ProcNode* stopped = walk_pre_order(root, [](ProcEntry* e) {
            const NameKey key = key_of(e->name);
            const size_t slot = name_slot(e->name, key);
            if (name_slots[slot] == nullptr) {  // of names alike but for case, the first met stays
                name_slots[slot] = e;
                name_keys[slot] = key;
            }
            return crowded();
        });
        names_sorted = stopped != nullptr;
    }
    if (names_sorted) sort_names(root);
    name_table_ready = true;
}

ProcEntry* find_by_folded_name(ProcNode* root, const char* name) {
    if (root == nullptr) return nullptr;
    if (!name_table_ready) fill_name_table(root);
    if (names_sorted) return find_sorted(name);
    const size_t slot = name_slot(name, key_of(name));
    if (!crowded()) return name_slots[slot];
    names_sorted = true;
    fill_name_table(root);
    return find_sorted(name);
}

}  // namespace

int compare_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int x = fold(static_cast<unsigned char>(*a));
        int y = fold(static_cast<unsigned char>(*b));
        if (x != y || x == '\0') return x - y;
    }
}

uint64_t folded_prefix(const char* text) {
    return prefix_of<8>(text, fold);
}

char* dup_string(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate_memory(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

char* keep_string(const char* text) {
    return keep_text(text, std::strlen(text));
}

char* keep_text(const char* text, size_t length) {
    auto* copy = static_cast<char*>(pool_allocate(&record_pool, length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

ProcId insert_proc(ProcNode** root, const char* name, FileIndex file_index) {
    // The name's neighbours in order among the names in the tree.
    ProcNode* below = nullptr;
    ProcNode* above = nullptr;
    BalancedPath path;
    path.depth = 0;
    const uint32_t prefix = name_prefix_of(name);
    for (ProcNode* at = balanced_root; at != nullptr;) {
        const auto rest = [&] { return std::strcmp(at->entry->name + 4, name + 4); };
        int c = compare_past_prefix(at->name_prefix, prefix, rest);
        if (c == 0) return at->entry->id;
        path.nodes[path.depth] = at;
        path.lower[path.depth] = c > 0;
        ++path.depth;
        if (c > 0) {
            above = at;
            at = at->lower;
        } else {
            below = at;
            at = at->higher;
        }
    }
    ProcNode** link = root;
    if (above != nullptr && (below == nullptr || above->entry->id > below->entry->id)) {
        link = &above->left;
    } else if (below != nullptr) {
        link = &below->right;
    }
    make_index_room();
    auto* node = static_cast<ProcNode*>(pool_allocate(&record_pool, sizeof(ProcNode)));
    auto* entry = static_cast<ProcEntry*>(pool_allocate(&record_pool, sizeof(ProcEntry)));
    char* copy = keep_string(name);
    if (node == nullptr || entry == nullptr || copy == nullptr) fail_out_of_memory();
    proc_id_counter = static_cast<ProcId>(proc_id_counter + 1);
    *entry = ProcEntry{copy, file_index, proc_id_counter, nullptr, nullptr};
    *node = ProcNode{entry, nullptr, nullptr, nullptr, nullptr, 1, prefix};
    *link = node;
    add_balanced(path, node);
    ++node_count;
    entry_by_id[node_count] = entry;  // ids run 1, 2, ... with the nodes
    name_table_ready = false;
    return entry->id;
}

int find_proc_by_id(ProcNode* root, ProcId id, char* name_out) {
    ProcEntry* entry = find_by_id(root, id);
    if (entry == nullptr) return 0;
    std::strcpy(name_out, entry->name);
    return 1;
}

int find_proc_by_name(ProcNode* root, const char* name, ProcId* id_out, FileIndex* file_out) {
    ProcEntry* entry = find_by_folded_name(root, name);
    if (entry == nullptr) return 0;
    *id_out = entry->id;
    *file_out = entry->file_index;
    return 1;
}

uint32_t name_table_hash(const char* name) {
    return key_of(name).hash;
}

NameIndexStats name_index_stats() {
    return NameIndexStats{probes_made, probe_steps, names_sorted};
}

int find_uses_list(ProcNode* root, ProcId id, IdList* list_out) {
    ProcEntry* entry = find_by_id(root, id);
    if (entry == nullptr) return 0;
    *list_out = entry->uses;
    return 1;
}

int find_used_by_list(ProcNode* root, ProcId id, IdList* list_out) {
    ProcEntry* entry = find_by_id(root, id);
    if (entry == nullptr) return 0;
    *list_out = entry->used_by;
    return 1;
}

int add_uses(ProcNode* root, ProcId caller_id, ProcId callee_id) {
    ProcEntry* entry = find_by_id(root, caller_id);
    if (entry == nullptr) return 0;
    add_to_id_list(&entry->uses, callee_id);
    return 1;
}

int add_used_by(ProcNode* root, ProcId callee_id, ProcId caller_id) {
    ProcEntry* entry = find_by_id(root, callee_id);
    if (entry == nullptr) return 0;
    add_to_id_list(&entry->used_by, caller_id);
    return 1;
}

void add_module_link(IdList* links, FileIndex index, FileIndex value) {
    add_to_id_list(&links[index], value);
}

void make_call_room() {
    CallRecord* grown = grown_storage(call_table.records, call_table.capacity, kMaxCallRecords);
    if (grown == nullptr) fail_out_of_memory();
    call_table.records = grown;
    call_table.capacity *= 2;
}

void make_module_link_room(FileIndex files) {
    ModuleLinks& links = module_links;
    while (links.capacity < files) {
        IdList* uses = grown_storage(links.uses, links.capacity, kMaxFiles);
        if (uses != nullptr) links.uses = uses;
        IdList* used_by = uses != nullptr ? grown_storage(links.used_by, links.capacity, kMaxFiles) : nullptr;
        if (used_by == nullptr) fail_out_of_memory_leaving_spool();
        links.used_by = used_by;
        links.capacity *= 2;
    }
}

void reset_csource_state() {
    // Release what the last run built, so that repeated runs in one process
    // (the unit tests) start clean.
    if (call_table.records != call_records) release_memory(call_table.records);
    if (module_links.uses != module_uses) release_memory(module_links.uses);
    if (module_links.used_by != module_used_by) release_memory(module_links.used_by);
    release_pool(&record_pool);
    reset_id_lists();
    release_memory(current_proc_name);
    release_memory(walk_stack);
    walk_stack = nullptr;
    entry_by_id = nullptr;
    name_slots = nullptr;
    name_keys = nullptr;
    index_capacity = 0;
    node_count = 0;
    name_table_ready = false;
    probe_steps = 0;
    probes_made = 0;
    names_sorted = false;
    sorted_count = 0;

    proc_tree.root = nullptr;
    balanced_root = nullptr;
    proc_id_counter = 0;
    current_proc_id = 0;
    call_table = CallTable{call_records, 0, kMaxCallRecords};
    std::memset(module_uses, 0, sizeof module_uses);
    std::memset(module_used_by, 0, sizeof module_used_by);
    module_links = ModuleLinks{module_uses, module_used_by, kMaxFiles};
    current_proc_name = nullptr;
    std::memset(captured_header, 0, sizeof captured_header);
    scan_in_comment = false;
    scan_in_string = false;
}
