// The value records of the keyword store and the index beside the chains that finds
// them without a walk; internal to the store and its loaders.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "internal/internal.h"
#include "kw_public.h"

namespace kw::store {

// Beside each entry: the chain's head and tail as last seen, its records for the
// group numbers 0 to 399 by number, and those for other numbers (negative frames of
// a values file) in a hash map made on first need. Either way the first record of a
// number in the chain is the one found. Loaders write entries directly, so the slot
// is checked against the entry on every use and re-read from the chain when they
// differ.
// 64 bytes, so that the index of a slot is a shift of the distance between two of them.
struct alignas(64) RecordSlot {
  KW_GROUP_STRUCT *head = nullptr;
  KW_GROUP_STRUCT *tail = nullptr;
  std::vector<KW_GROUP_STRUCT *> by_group;
  std::unique_ptr<std::unordered_map<int, KW_GROUP_STRUCT *>> others;
};

extern std::vector<RecordSlot> g_slots;  // by entry index

// Value records are cut from blocks of growing size, each record still passing the
// allocation gate on its own. A block goes when the last of its records is released,
// so records that a caller has set aside with their table (another table in the
// globals meanwhile) stay valid. Chains may also hold records that a caller allocated
// and linked in itself: releasing frees those one by one.
class RecordBlocks {
 public:
  // A zero-filled record; the out-of-memory stop when the gate or the heap refuses.
  KW_GROUP_STRUCT *take() {
    kw::pass_allocation_gate();
    if (next_ == end_) add_block();
    ++current_->live;
    return next_++;
  }

  // Releases `r`: back to its block (which goes with its last record), or to the heap
  // when no block holds it. Records of one chain mostly share a block, so the block of
  // the record before is tried first.
  void release(KW_GROUP_STRUCT *r) {
    Block *block = last_found_;
    if (block == nullptr || std::less<>()(r, block->records()) || !std::less<>()(r, block->end)) {
      block = block_of(r);
      if (block == nullptr) {
        std::free(r);
        return;
      }
      last_found_ = block;
    }
    if (--block->live == 0) drop(block);
  }

 private:
  // 64 records at first, doubling up to about 1 MB a block.
  static constexpr std::size_t kFirstBlock = 64;
  static constexpr std::size_t kLargestBlock = 8192;

  struct Block {
    std::size_t live;  // records taken and not yet released
    KW_GROUP_STRUCT *end;
    KW_GROUP_STRUCT *records() { return reinterpret_cast<KW_GROUP_STRUCT *>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(KW_GROUP_STRUCT) == 0, "records follow the block header");

  void add_block();
  Block *block_of(const KW_GROUP_STRUCT *r);
  void drop(Block *block);

  std::vector<Block *> blocks_;  // by address
  Block *current_ = nullptr;     // the block records are taken from
  KW_GROUP_STRUCT *next_ = nullptr;
  KW_GROUP_STRUCT *end_ = nullptr;
  std::size_t next_size_ = kFirstBlock;
  Block *last_found_ = nullptr;  // the block that held the last record released
};

extern RecordBlocks g_blocks;

// get_record and find_record when their quick paths below do not serve.
KW_GROUP_STRUCT *find_or_make(int index, int group);
KW_GROUP_STRUCT *find_record_slowly(int index, int group);

// The slot of `index` when it is known and up to date, so that its direct map answers
// for the group numbers it covers; null otherwise.
inline RecordSlot *current_slot(int index) {
  if (static_cast<std::size_t>(index) >= g_slots.size()) return nullptr;
  RecordSlot &slot = g_slots[static_cast<std::size_t>(index)];
  if (slot.head != KW_array[index].group_vals || (slot.tail != nullptr && slot.tail->next != nullptr)) return nullptr;
  return &slot;
}

// The record of used entry `index` for `group`, or null; walks no chain, whatever the
// group number (0 to 399 by a direct map, others by a hash map). A record the direct
// map holds for a chain whose head is unchanged is the chain's first of its number
// even when records were linked in after the tail since: they come after it.
inline KW_GROUP_STRUCT *find_record(int index, int group) {
  if (static_cast<std::size_t>(index) < g_slots.size()) {
    const RecordSlot &slot = g_slots[static_cast<std::size_t>(index)];
    if (slot.head == KW_array[index].group_vals && static_cast<std::size_t>(group) < slot.by_group.size()) {
      if (KW_GROUP_STRUCT *rec = slot.by_group[static_cast<std::size_t>(group)]) return rec;
    }
  }
  if (RecordSlot *slot = current_slot(index)) {
    if (static_cast<std::size_t>(group) < slot->by_group.size()) return slot->by_group[static_cast<std::size_t>(group)];
    if (group >= 0 && group < KW_MAX_GROUPS) return nullptr;  // no room made for it: no record
  }
  return find_record_slowly(index, group);
}

// The record of used entry `index` for `group`, created (zero-filled, appended at the
// end of the chain) when missing. The common cases take no call: the slot is known
// and up to date, the group number has room in its direct map, and the record exists
// or goes after the chain's tail.
inline KW_GROUP_STRUCT *get_record(int index, int group) {
  if (static_cast<std::size_t>(index) < g_slots.size()) {
    RecordSlot &slot = g_slots[static_cast<std::size_t>(index)];
    if (static_cast<std::size_t>(group) < slot.by_group.size() && slot.tail != nullptr &&
        slot.head == KW_array[index].group_vals && slot.tail->next == nullptr) {
      KW_GROUP_STRUCT *&entry = slot.by_group[static_cast<std::size_t>(group)];
      if (entry != nullptr) return entry;
      KW_GROUP_STRUCT *rec = g_blocks.take();
      rec->group_number = group;
      slot.tail->next = rec;
      slot.tail = rec;
      entry = rec;
      return rec;
    }
  }
  return find_or_make(index, group);
}

}  // namespace kw::store
