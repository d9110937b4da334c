// The stores of what the listing pass finds: the procedure tree with the
// id lists of who uses whom, the call table, and the module links.
//
// The tree is ordered by the case-sensitive name alone and is not
// balanced.  The searches by id and by name ignoring case can't descend it;
// they walk it in pre-order (node, left, right) and stop at the first
// match, which decides among names that differ only in case.  The walks
// keep their own stack, so a degenerate tree (names defined in sorted
// order make a chain) can't exhaust the call stack.
#include <cstring>

#include "csource.h"
#include "reports.h"

ProcTree proc_tree;
int16_t proc_id_counter;
int16_t current_proc_id;
CallTable call_table;
ModuleLinks module_links;

namespace {

// Room for the pending subtrees of a pre-order walk: never more than the
// nodes of the tree.
ProcNode** walk_stack;
int walk_capacity;
int node_count;

void make_walk_room() {
    if (node_count < walk_capacity) return;
    int capacity = walk_capacity == 0 ? kMaxTocRows + 1 : 2 * walk_capacity;
    auto** grown = static_cast<ProcNode**>(allocate_memory(sizeof(ProcNode*) * static_cast<size_t>(capacity)));
    if (grown == nullptr) fail_out_of_memory();
    release_memory(walk_stack);
    walk_stack = grown;
    walk_capacity = capacity;
}

// The first node in pre-order that satisfies match, or nullptr.
template <typename Match>
ProcNode* walk_pre_order(ProcNode* root, Match match) {
    if (root == nullptr) return nullptr;
    int top = 0;
    walk_stack[top++] = root;
    while (top > 0) {
        ProcNode* node = walk_stack[--top];
        if (match(node->entry)) return node;
        if (node->right != nullptr) walk_stack[top++] = node->right;
        if (node->left != nullptr) walk_stack[top++] = node->left;
    }
    return nullptr;
}

ProcNode* find_by_id(ProcNode* root, int16_t id) {
    return walk_pre_order(root, [id](const ProcEntry* e) { return e->id == id; });
}

unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = fold(static_cast<unsigned char>(*a));
        if (x != fold(static_cast<unsigned char>(*b))) return false;
        if (x == '\0') return true;
    }
}

// Appends value unless the list holds it; a cell that can't be had ends
// the run (the spool file stays: the listing pass is over by now).
void add_to_list(IdList* list, int16_t value) {
    IdNode** link = list;
    for (; *link != nullptr; link = &(*link)->next) {
        if ((*link)->value == value) return;
    }
    auto* cell = static_cast<IdNode*>(allocate_memory(sizeof(IdNode)));
    if (cell == nullptr) fail_out_of_memory_leaving_spool();
    cell->next = nullptr;
    cell->value = value;
    *link = cell;
}

void release_list(IdList list) {
    while (list != nullptr) {
        IdNode* next = list->next;
        release_memory(list);
        list = next;
    }
}

}  // namespace

char* dup_string(const char* text) {
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate_memory(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

ProcNode* insert_proc(ProcNode* root, const char* name) {
    ProcNode** link = &root;
    while (*link != nullptr) {
        int c = std::strcmp((*link)->entry->name, name);
        if (c == 0) {
            current_proc_id = (*link)->entry->id;
            return root;
        }
        link = c > 0 ? &(*link)->left : &(*link)->right;
    }
    make_walk_room();
    auto* node = static_cast<ProcNode*>(allocate_memory(sizeof(ProcNode)));
    auto* entry = static_cast<ProcEntry*>(allocate_memory(sizeof(ProcEntry)));
    char* copy = dup_string(name);
    if (node == nullptr || entry == nullptr || copy == nullptr) fail_out_of_memory();
    proc_id_counter = static_cast<int16_t>(proc_id_counter + 1);
    *entry = ProcEntry{copy, file_list.current, proc_id_counter, nullptr, nullptr};
    *node = ProcNode{entry, nullptr, nullptr};
    *link = node;
    ++node_count;
    current_proc_id = entry->id;
    return root;
}

int find_proc_by_id(ProcNode* root, int16_t id, char* name_out) {
    ProcNode* node = find_by_id(root, id);
    if (node == nullptr) return 0;
    std::strcpy(name_out, node->entry->name);
    return 1;
}

int find_proc_by_name(ProcNode* root, const char* name, int16_t* id_out) {
    ProcNode* node = walk_pre_order(root, [name](const ProcEntry* e) { return equal_ignoring_case(e->name, name); });
    if (node == nullptr) return 0;
    file_list.current = node->entry->file_index;
    current_proc_id = node->entry->id;
    *id_out = node->entry->id;
    return 1;
}

int find_uses_list(ProcNode* root, int16_t id, IdList* list_out) {
    ProcNode* node = find_by_id(root, id);
    if (node == nullptr) return 0;
    *list_out = node->entry->uses;
    return 1;
}

int find_used_by_list(ProcNode* root, int16_t id, IdList* list_out) {
    ProcNode* node = find_by_id(root, id);
    if (node == nullptr) return 0;
    *list_out = node->entry->used_by;
    return 1;
}

int add_uses(ProcNode* root, int16_t caller_id) {
    ProcNode* node = find_by_id(root, caller_id);
    if (node == nullptr) return 0;
    add_to_list(&node->entry->uses, current_proc_id);
    return 1;
}

int add_used_by(ProcNode* root, int16_t callee_id, int16_t caller_id) {
    ProcNode* node = find_by_id(root, callee_id);
    if (node == nullptr) return 0;
    add_to_list(&node->entry->used_by, caller_id);
    return 1;
}

int add_module_link(IdList* links, int index, int16_t value) {
    add_to_list(&links[index], value);
    return 1;
}

void reset_csource_state() {
    // Release what the last run built, so that repeated runs in one process
    // (the unit tests) start clean.
    if (proc_tree.root != nullptr) {
        int top = 0;
        walk_stack[top++] = proc_tree.root;
        while (top > 0) {
            ProcNode* node = walk_stack[--top];
            if (node->right != nullptr) walk_stack[top++] = node->right;
            if (node->left != nullptr) walk_stack[top++] = node->left;
            release_list(node->entry->uses);
            release_list(node->entry->used_by);
            release_memory(node->entry->name);
            release_memory(node->entry);
            release_memory(node);
        }
    }
    for (int i = 0; i < call_table.count; ++i) release_memory(call_table.records[i].callee_name);
    for (int i = 0; i < kMaxFiles; ++i) {
        release_list(module_links.uses[i]);
        release_list(module_links.used_by[i]);
    }
    release_memory(current_proc_name);
    release_memory(walk_stack);
    walk_stack = nullptr;
    walk_capacity = 0;
    node_count = 0;

    proc_tree.root = nullptr;
    proc_id_counter = 0;
    current_proc_id = 0;
    call_table.count = 0;
    std::memset(&module_links, 0, sizeof module_links);
    current_proc_name = nullptr;
    std::memset(captured_header, 0, sizeof captured_header);
    scan_in_comment = false;
    scan_in_string = false;
}
