// The id lists of who uses whom: each value once, in the order of its
// first addition.
//
// Adding a value walks the list for it and appends at the end.  Lists are
// short within the default table sizes; past them (a whole code base, with
// procedures called from thousands of places and files using hundreds of
// others) that walk would make linking quadratic.  There the linker first
// has the lists indexed: a hash table of every (list, value) held and of
// every list's last cell, made then and grown by doubling, answers both.
#include "csource.h"

namespace {

// A slot of the index: list and value are the key; the cell holds value,
// or, for the value kLastCell, is the list's last cell.
struct ListSlot {
    IdList* list;  // nullptr: the slot is free
    IdNode* cell;
    IdValue value;
};

constexpr IdValue kLastCell = -1;  // no id or file index is negative
constexpr size_t kFirstSlots = size_t{1} << 16;

ListSlot* slots;  // nullptr until index_id_lists
size_t slot_count;
size_t slots_used;

size_t first_slot(const IdList* list, IdValue value) {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(list)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(value)) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 32;
    return static_cast<size_t>(h) & (slot_count - 1);
}

// The slot of (list, value), or the free slot where it goes.
ListSlot* find_slot(const IdList* list, IdValue value) {
    size_t i = first_slot(list, value);
    while (slots[i].list != nullptr && (slots[i].list != list || slots[i].value != value)) i = (i + 1) & (slot_count - 1);
    return &slots[i];
}

// A table of count free slots in place of the present one, with every key
// moved there; false when memory can't be had.
bool make_slots(size_t count) {
    auto* table = static_cast<ListSlot*>(allocate_zeroed_memory(count, sizeof(ListSlot)));
    if (table == nullptr) return false;
    ListSlot* old = slots;
    size_t old_count = slot_count;
    slots = table;
    slot_count = count;
    for (size_t i = 0; i < old_count; ++i) {
        if (old[i].list != nullptr) *find_slot(old[i].list, old[i].value) = old[i];
    }
    release_memory(old);
    return true;
}

// A new cell that ends a list; the run ends (the spool file stays: the
// listing pass is over by now) when memory can't be had.
IdNode* new_cell(IdValue value) {
    auto* cell = static_cast<IdNode*>(pool_allocate(&record_pool, sizeof(IdNode)));
    if (cell == nullptr) fail_out_of_memory_leaving_spool();
    cell->next = nullptr;
    cell->value = value;
    return cell;
}

void add_indexed(IdList* list, IdValue value) {
    // Room for two more keys at a load of at most one half.
    if (2 * (slots_used + 2) > slot_count && !make_slots(2 * slot_count)) fail_out_of_memory_leaving_spool();
    ListSlot* held = find_slot(list, value);
    if (held->list != nullptr) return;
    IdNode* cell = new_cell(value);
    *held = ListSlot{list, cell, value};
    ListSlot* last = find_slot(list, kLastCell);
    if (last->list == nullptr) {
        *list = cell;  // lists are empty when they are indexed
        slots_used += 2;
    } else {
        last->cell->next = cell;
        slots_used += 1;
    }
    *last = ListSlot{list, cell, kLastCell};
}

}  // namespace

void add_to_id_list(IdList* list, IdValue value) {
    if (slots != nullptr) {
        add_indexed(list, value);
        return;
    }
    IdNode** link = list;
    for (; *link != nullptr; link = &(*link)->next) {
        if ((*link)->value == value) return;
    }
    *link = new_cell(value);
}

void index_id_lists() {
    if (slots == nullptr && !make_slots(kFirstSlots)) fail_out_of_memory_leaving_spool();
}

void reset_id_lists() {
    release_memory(slots);
    slots = nullptr;
    slot_count = 0;
    slots_used = 0;
}
