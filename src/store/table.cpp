// The keyword table: its globals, creation and release, adding and finding keywords,
// and the per-group value records with the index that finds them without a walk.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "internal/internal.h"
#include "msgrpt.h"
#include "store/name_compare.h"
#include "store/search.h"
#include "store/store.h"

extern "C" {
// Keeps keywords in a growing array whose entries each head a chain of value records, one record
// per group number. Records are cut from shared blocks, and a slot beside each entry remembers the
// chain's head, tail and records by number. Each lookup first compares the slot with the chain and
// re-reads it when head or tail has moved, since other code may link records in directly. Names
// are found by binary search, then by a backward scan of the "t_" names at the end. Whoever
// releases chains must also drop the slots, which would otherwise point at freed records.
KW_ENTRY *KW_array = nullptr;
int KW_num_keywords = 0;
int KW_num_alloc = 0;
int KW_num_lines = 0;
KW_INFO *KW_first_info = nullptr;
KW_HEADERS *KW_first_header = nullptr;
char KW_err_msg_level[2] = "E";
}

namespace kw::store {

// With blocks_ sorted by address, only the last block starting at or before r can hold it, and r
// must also lie below that block's end. Null means that no block holds r, so release frees it on
// its own. std::less gives a defined order for pointers into separate allocations.
RecordBlocks::Block *RecordBlocks::block_of(const KW_GROUP_STRUCT *r) {
  auto after = std::upper_bound(blocks_.begin(), blocks_.end(), r, [](const KW_GROUP_STRUCT *p, Block *b) {
    return std::less<>()(p, b->records());
  });
  if (after == blocks_.begin() || !std::less<>()(r, after[-1]->end)) return nullptr;
  return after[-1];
}

void RecordBlocks::drop(Block *block) {
  blocks_.erase(std::find(blocks_.begin(), blocks_.end(), block));
  // Clearing next_ and end_ together makes them equal, so the next take() adds a block instead of
  // cutting records from freed memory.
  if (block == current_) {
    current_ = nullptr;
    next_ = end_ = nullptr;
  }
  if (block == last_found_) last_found_ = nullptr;
  std::free(block);
  // With no block left, growth starts again at 64 records.
  if (blocks_.empty()) next_size_ = kFirstBlock;
}

void RecordBlocks::add_block() {
  // The zeroed allocation is what makes the records from take() zero-filled.
  auto *block = static_cast<Block *>(kw::calloc_or_stop(1, sizeof(Block) + next_size_ * sizeof(KW_GROUP_STRUCT)));
  block->end = block->records() + next_size_;
  // Inserted in address order, which the search in block_of relies on.
  blocks_.insert(std::upper_bound(blocks_.begin(), blocks_.end(), block, std::less<>()), block);
  current_ = block;
  next_ = block->records();
  end_ = block->end;
  // Sizes run 64, 128, 256 and so on; the eighth block reaches 8192 and later ones stay there.
  if (next_size_ < kLargestBlock) next_size_ *= 2;
}

std::vector<RecordSlot> g_slots;
RecordBlocks g_blocks;


namespace {

// Makes room for group number `group` in a slot's direct map, growing it by doubling
// up to KW_MAX_GROUPS entries so that frame after frame does not resize it each time.
void make_room(RecordSlot &slot, int group) {
  std::size_t need = static_cast<std::size_t>(group) + 1;
  if (slot.by_group.size() >= need) return;
  // Group 8 in a map of 8 needs 9 places and gets 16; group 20 in an empty map needs 21, more than
  // the first step of 8, and gets exactly 21. Doubling 256 is capped at KW_MAX_GROUPS.
  std::size_t size = slot.by_group.size() < 8 ? 8 : slot.by_group.size() * 2;
  if (size > KW_MAX_GROUPS) size = KW_MAX_GROUPS;
  if (size < need) size = need;
  slot.by_group.resize(size, nullptr);
}

bool in_direct_map(int group) { return group >= 0 && group < KW_MAX_GROUPS; }

std::unordered_map<int, KW_GROUP_STRUCT *> &others_of(RecordSlot &slot) {
  if (!slot.others) slot.others = std::make_unique<std::unordered_map<int, KW_GROUP_STRUCT *>>();
  return *slot.others;
}

// Enters `r` for its group number unless an earlier record of the chain holds it.
void note(RecordSlot &slot, KW_GROUP_STRUCT *r) {
  int g = r->group_number;
  if (!in_direct_map(g)) {
    others_of(slot).try_emplace(g, r);
    return;
  }
  make_room(slot, g);
  if (slot.by_group[g] == nullptr) slot.by_group[g] = r;
}

// Walks the whole chain, so it runs only when slot_of finds a difference. An empty chain leaves
// the slot with a null head and tail.
void reread(RecordSlot &slot, KW_GROUP_STRUCT *head) {
  slot.head = head;
  slot.tail = nullptr;
  slot.by_group.clear();
  slot.others.reset();
  for (KW_GROUP_STRUCT *r = head; r != nullptr; r = r->next) {
    slot.tail = r;
    note(slot, r);
  }
}

// The index must lie within the allocated table; it need not be counted as used yet, which
// KW_add_kw relies on. The returned reference lasts only until g_slots is resized.
inline RecordSlot &slot_of(int index) {
  if (g_slots.size() <= static_cast<std::size_t>(index)) g_slots.resize(index + 1);
  RecordSlot &slot = g_slots[index];
  KW_GROUP_STRUCT *head = KW_array[index].group_vals;
  // Reads through the remembered tail, so that record must still be allocated.
  if (slot.head != head || (slot.tail != nullptr && slot.tail->next != nullptr)) reread(slot, head);
  return slot;
}


}  // namespace

namespace {

// The record of `group` in a slot that is up to date, or null.
inline KW_GROUP_STRUCT *lookup(const RecordSlot &slot, int group) {
  if (in_direct_map(group)) {
    // An up-to-date slot has room for each direct number in its chain, so a number beyond the
    // map's size has no record.
    return static_cast<std::size_t>(group) < slot.by_group.size() ? slot.by_group[group] : nullptr;
  }
  if (!slot.others) return nullptr;
  auto it = slot.others->find(group);
  return it != slot.others->end() ? it->second : nullptr;
}

}  // namespace

KW_GROUP_STRUCT *find_record_slowly(int index, int group) { return lookup(slot_of(index), group); }

// get_record when its quick path does not serve: the slot brought up to date, then
// the record found or made.
KW_GROUP_STRUCT *find_or_make(int index, int group) {
  RecordSlot &slot = slot_of(index);
  if (KW_GROUP_STRUCT *found = lookup(slot, group)) return found;
  KW_GROUP_STRUCT *rec = g_blocks.take();
  rec->group_number = group;
  if (slot.tail == nullptr) {
    // Entry and slot get the same head, or the next use would take the chain as changed and read
    // it again.
    KW_array[index].group_vals = rec;
    slot.head = rec;
  } else {
    slot.tail->next = rec;
  }
  slot.tail = rec;
  if (in_direct_map(group)) {
    make_room(slot, group);
    slot.by_group[group] = rec;
  } else {
    others_of(slot).emplace(group, rec);
  }
  return rec;
}

void forget_record_index() {
  g_slots.clear();
  g_slots.shrink_to_fit();
}

void grow_table() {
  const int kept = KW_num_alloc > 0 ? KW_num_alloc : 0;  // slots whose contents stay
  KW_num_alloc += KW_TABLE_STEP;
  KW_array = static_cast<KW_ENTRY *>(
      kw::realloc_or_stop(KW_array, static_cast<std::size_t>(KW_num_alloc) * sizeof(KW_ENTRY)));
  // The bytes added by the reallocation are undefined until cleared here. The table may also have
  // moved, so references to entries taken earlier are no longer valid.
  if (KW_num_alloc > kept)
    std::memset(static_cast<void *>(KW_array + kept), 0, static_cast<std::size_t>(KW_num_alloc - kept) * sizeof(KW_ENTRY));
}

namespace {

void release_chain(KW_GROUP_STRUCT *r) {
  while (r != nullptr) {
    // Read first, because releasing the last record of a block frees the block.
    KW_GROUP_STRUCT *next = r->next;
    g_blocks.release(r);
    r = next;
  }
}

// Releases the chains of every used entry.
void release_records() {
  for (int i = 0; i < KW_num_keywords; ++i) {
    release_chain(KW_array[i].group_vals);
    // Entries keep their names and defaults and are ready to take new records.
    KW_array[i].group_vals = nullptr;
  }
  forget_record_index();
}

}  // namespace

int compare_after_eight(const char *a, const char *b) { return std::strcmp(a + 8, b + 8); }

// Temporaries are searched newest first, up to the first name without "t_". If the table ends with
// ZED, t_a, t_b, looking for t_a tests t_b and then matches, while t_c runs on to ZED and fails.
int scan_temporaries(const char *keywd) {
  const int used = KW_array != nullptr ? KW_num_keywords : 0;
  if (std::strncmp(keywd, "t_", 2) != 0) {
    MSGRPT_printf(MSGRPT_stderr, "D", "KW_access_kw: %s is not a valid keyword (one) ", keywd);
    return -1;
  }
  for (int i = used - 1; i >= 0; --i) {
    const char *name = KW_array[i].keyword;
    if (std::strncmp(name, "t_", 2) != 0) {
      MSGRPT_printf(MSGRPT_stderr, "D", "KW_access_kw: %s is not a valid keyword (two) ", keywd);
      return -1;
    }
    if (std::strcmp(name, keywd) == 0) return i;
  }
  // Reached without a message when the table is empty or holds nothing but temporaries.
  return -1;
}

int access_kw(const char *keywd) {
  if (keywd == nullptr) return -1;
  return search(keywd, SearchKey(keywd));
}

}  // namespace kw::store

using namespace kw::store;

extern "C" {

void KW_init_empty(void) {
  kw::guard_void([] {
    if (KW_array != nullptr) KW_free();
    KW_array = static_cast<KW_ENTRY *>(kw::alloc_zeroed(KW_TABLE_STEP, sizeof(KW_ENTRY)));
    KW_num_alloc = KW_TABLE_STEP;
    // KW_init_blank does nothing unless the count is 0.
    KW_num_keywords = 0;
    KW_init_blank();
  });
}

// Fills slot 0 with a blank entry, so real keywords start at index 1; KW_header_value relies on
// this when it treats an index below 1 as not found.
void KW_init_blank(void) {
  if (KW_num_keywords != 0 || KW_array == nullptr || KW_num_alloc < 1) return;
  kw::copy_field(KW_array[0].keyword, " ");
  kw::copy_field(KW_array[0].default_val, " ");
  KW_array[0].group_vals = nullptr;
  KW_num_keywords = 1;
}

// Appends without sorting or looking for duplicates, so keeping the names in the order the binary
// search needs is up to the caller; names starting with "t_" are also found by the backward scan.
void KW_add_kw(const char *keyname, const int keytype, const int groupnum) {
  (void)keytype;
  kw::guard_void([&] {
    if (KW_num_keywords == KW_num_alloc) {
      MSGRPT_printf(MSGRPT_stderr, "D", "reallocating  %d", KW_num_alloc);
      grow_table();
    }
    // Taken after grow_table, which may move the array.
    KW_ENTRY &entry = KW_array[KW_num_keywords];
    kw::copy_field(entry.keyword, keyname != nullptr ? keyname : "");
    // Must be null before get_record, which would otherwise follow a leftover pointer as this
    // entry's chain.
    entry.group_vals = nullptr;
    entry.default_val[0] = '\0';
    get_record(KW_num_keywords, groupnum);
    ++KW_num_keywords;
  });
}

int KW_access_kw(const char *keywd) { return access_kw(keywd); }

// Asking for a missing group adds an empty record to the chain, so this is not a pure read. An
// unused index gives null.
KW_GROUP_STRUCT *KW_get_group(const int index, const int group) {
  if (!is_used(index)) return nullptr;
  return kw::guard<KW_GROUP_STRUCT *>(nullptr, [&] { return get_record(index, group); });
}

int KW_get_num(void) { return KW_num_keywords; }

// Empties the records but keeps them linked, so pointers to them and the slots stay valid. A
// cleared group then reads as empty text, whereas after KW_reset_values it reads as the default.
void KW_clear(void) {
  if (KW_array == nullptr) return;
  for (int i = 0; i < KW_num_keywords; ++i) {
    for (KW_GROUP_STRUCT *r = KW_array[i].group_vals; r != nullptr; r = r->next) {
      r->value_string[0] = '\0';
      r->raw_value = 0;
      r->quality = 0;
    }
  }
}

void KW_reset_values(void) {
  if (KW_array == nullptr) return;
  kw::guard_void([] { release_records(); });
}

// The lists go even when there is no table. The records must go before the array, because their
// chains are reached through its entries.
void KW_free(void) {
  release_headers(KW_first_header);
  KW_first_header = nullptr;
  release_definitions(KW_first_info);
  KW_first_info = nullptr;
  if (KW_array == nullptr) return;
  kw::guard_void([] { release_records(); });
  std::free(KW_array);
  KW_array = nullptr;
  KW_num_alloc = 0;
  KW_num_keywords = 0;
}

}  // extern "C"
