#include "base/case_blind_names.h"

#include <algorithm>
#include <bit>

#include "base/text.h"

namespace veskar {

uint32_t CaseBlindHash(std::string_view name) {
  // Eight bytes at a time, each word put in capitals at once and mixed in
  // by a multiplication; the length goes in too, and the end mixes every
  // bit into the high half that is kept, whose low bits pick a slot. A name
  // is hashed for each lookup and each placement, so a byte at a time (a
  // multiplication behind each) would be most of a lookup that hits.
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  uint64_t h = name.size() * kMul;
  size_t at = 0;
  for (; at + 8 <= name.size(); at += 8)
    h = (h ^ UpperWord(LoadWord(name.data() + at, 8))) * kMul;
  if (at < name.size())
    h = (h ^ UpperWord(LoadWord(name.data() + at, name.size() - at))) * kMul;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

bool CaseBlindNames::SameBlind(std::string_view a, std::string_view b) {
  return SameNameIgnoringCase(a, b);
}

void CaseBlindNames::Reserve(size_t names, size_t bytes) {
  block_.reserve(bytes);
  entries_.reserve(names);
  const size_t slots = std::bit_ceil(std::max<size_t>(16, names * 2));
  if (slots > slots_.size()) {
    slots_.assign(slots, kFree);
    placed_ = 0;
  }
}

void CaseBlindNames::PlaceTheRest() const {
  // Each name is hashed once, kAhead names before it is placed, when its
  // slot is asked of memory: a miss lasts as long as placing some twenty
  // names whose slots are there.
  constexpr uint32_t kAhead = 24;
  const auto count = static_cast<uint32_t>(entries_.size());
  uint32_t ahead[kAhead];
  const auto hash_ahead = [&](uint32_t i) {
    const uint32_t hash = CaseBlindHash(View(entries_[i]));
    __builtin_prefetch(&slots_[hash & Mask()], 1);
    ahead[i % kAhead] = hash;
  };
  for (uint32_t i = placed_; i < count && i < placed_ + kAhead; ++i)
    hash_ahead(i);
  for (uint32_t i = placed_; i < count; ++i) {
    const uint32_t hash = ahead[i % kAhead];
    if (i + kAhead < count) hash_ahead(i + kAhead);
    if (entries_[i].live) Place(i, hash);
  }
  placed_ = count;
}

void CaseBlindNames::Place(uint32_t index, uint32_t hash) const {
  size_t slot = hash & Mask();
  while (slots_[slot] != kFree) slot = (slot + 1) & Mask();
  slots_[slot] = uint64_t{hash} << 32 | index;
}

void CaseBlindNames::Unplace(size_t slot) {
  // Knuth's deletion for linear probing: a later name of the run may fill
  // the gap when its own first slot does not lie after the gap, cyclically,
  // up to where it stands. Names of one hash share a first slot, so they
  // move back one after another and keep their order.
  size_t gap = slot;
  for (size_t at = (gap + 1) & Mask(); slots_[at] != kFree;
       at = (at + 1) & Mask()) {
    const size_t home = static_cast<uint32_t>(slots_[at] >> 32) & Mask();
    if (((at - home) & Mask()) >= ((at - gap) & Mask())) {
      slots_[gap] = slots_[at];
      gap = at;
    }
  }
  slots_[gap] = kFree;
}

void CaseBlindNames::Grow() {
  if (!slots_.empty() && (entries_.size() + 1) * 2 <= slots_.size()) return;
  if (live_ < entries_.size()) {
    std::string block;
    std::vector<Entry> entries;
    block.reserve(block_.size());
    entries.reserve(live_ + 1);
    for (const Entry& e : entries_) {
      if (!e.live) continue;
      Entry kept = e;
      kept.offset = static_cast<uint32_t>(block.size());
      block.append(View(e));
      entries.push_back(kept);
    }
    block_ = std::move(block);
    entries_ = std::move(entries);
  }
  size_t slots = std::max<size_t>(16, slots_.size());
  while ((entries_.size() + 1) * 8 > slots * 3) slots *= 2;
  slots_.assign(slots, kFree);
  placed_ = 0;
}

uint32_t CaseBlindNames::Add(std::string_view name, uint8_t tag) {
  Grow();
  const auto index = static_cast<uint32_t>(entries_.size());
  name = name.substr(0, kLongest);
  Entry e;
  e.offset = static_cast<uint32_t>(block_.size());
  e.length = static_cast<uint32_t>(name.size());
  e.tag = tag & 15u;
  e.live = 1;
  entries_.push_back(e);
  block_.append(name);
  ++live_;
  return index;
}

void CaseBlindNames::Drop(std::string_view name) {
  Settle();
  if (slots_.empty()) return;
  const uint32_t hash = CaseBlindHash(name);
  // A slot emptied is filled from later in its run, so it is looked at
  // again before moving on.
  for (size_t slot = hash & Mask(); slots_[slot] != kFree;) {
    const uint64_t taken = slots_[slot];
    Entry& e = entries_[static_cast<uint32_t>(taken)];
    if (static_cast<uint32_t>(taken >> 32) == hash && View(e) == name) {
      e.live = false;
      --live_;
      Unplace(slot);
    } else {
      slot = (slot + 1) & Mask();
    }
  }
}

uint32_t CaseBlindNames::FindAny(std::string_view name, uint32_t hash) const {
  return FirstTwin(*this, name, hash);
}

uint32_t CaseBlindNames::Find(std::string_view name, uint32_t hash) const {
  return ExactOrSmallestTwin(*this, name, hash);
}

}  // namespace veskar
