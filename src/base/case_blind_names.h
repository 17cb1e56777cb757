// A set of names looked up without regard to letter case, as the file
// services find files: a folder's table of names and the archive check's
// listing. A folder may hold a hundred thousand names, so they stand back to
// back in one block, each hashed once when it is added, with an index of
// open slots over them: no string, node or vector for each name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

// The hash of `name` in capitals (ASCII letters only, as Upper).
uint32_t CaseBlindHash(std::string_view name);

// The first of the twins a table of names (CaseBlindNames, or one that
// shares its names) holds of `name`, in its own order; kNone when there is
// none. `hash` is CaseBlindHash(name).
template <typename Names>
uint32_t FirstTwin(const Names& names, std::string_view name, uint32_t hash) {
  uint32_t first = Names::kNone;
  names.ForEachTwin(name, hash, [&](uint32_t i) {
    first = i;
    return false;
  });
  return first;
}

// The name a lookup of `name` gives among the twins a table of names
// (CaseBlindNames, or one that shares its names) holds of it: exactly
// `name`, else the smallest in byte order of those that differ only in
// case; kNone when there is none. `hash` is CaseBlindHash(name).
template <typename Names>
uint32_t ExactOrSmallestTwin(const Names& names, std::string_view name,
                             uint32_t hash) {
  uint32_t best = Names::kNone;
  names.ForEachTwin(name, hash, [&](uint32_t i) {
    if (names.Name(i) == name) {
      best = i;
      return false;
    }
    if (best == Names::kNone || names.Name(i) < names.Name(best)) best = i;
    return true;
  });
  return best;
}

class CaseBlindNames {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Room for `names` names of `bytes` bytes in all, so that the table is
  // not rebuilt as it fills.
  void Reserve(size_t names, size_t bytes);

  // Adds `name` with a small value of the caller's (below 16: a file type)
  // and
  // returns its index; a name already there is added once more.
  uint32_t Add(std::string_view name, uint8_t tag = 0);
  // Removes every copy of exactly `name`.
  void Drop(std::string_view name);

  // Calls `visit(index)` for each name that equals `name` but for letter
  // case, in the order they were added, until it returns false.
  template <typename Visit>
  void ForEachTwin(std::string_view name, Visit visit) const {
    ForEachTwin(name, CaseBlindHash(name), visit);
  }
  // The same for a name already hashed: `hash` is CaseBlindHash(name).
  template <typename Visit>
  void ForEachTwin(std::string_view name, uint32_t hash, Visit visit) const {
    Settle();
    if (slots_.empty()) return;
    for (size_t slot = hash & Mask();; slot = (slot + 1) & Mask()) {
      const uint64_t taken = slots_[slot];
      if (taken == kFree) return;
      // The hash beside the index spares a name of another hash the look
      // at its entry, most of the cost of a lookup in a large table.
      if (static_cast<uint32_t>(taken >> 32) != hash) continue;
      const auto i = static_cast<uint32_t>(taken);
      const Entry& e = entries_[i];
      if (e.live && SameBlind(View(e), name) && !visit(i)) return;
    }
  }
  // The first name added that equals `name` but for letter case; kNone.
  uint32_t FindAny(std::string_view name) const {
    return FindAny(name, CaseBlindHash(name));
  }
  uint32_t FindAny(std::string_view name, uint32_t hash) const;
  // Asks memory for the slot where a lookup of a name of `hash` starts, so
  // that the lookups of several names wait for their slots at once instead
  // of one after another: a slot is a random place in a table of megabytes.
  void Prefetch(uint32_t hash) const {
    Settle();
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & Mask()]);
  }
  // Exactly `name`; kNone.
  uint32_t FindExact(std::string_view name) const {
    return FindExact(name, CaseBlindHash(name));
  }
  uint32_t FindExact(std::string_view name, uint32_t hash) const {
    uint32_t i = Find(name, hash);
    return i != kNone && Name(i) == name ? i : kNone;
  }
  // Exactly `name`, else the smallest in byte order of those that differ
  // only in case; kNone when there is none.
  uint32_t Find(std::string_view name) const {
    return Find(name, CaseBlindHash(name));
  }
  uint32_t Find(std::string_view name, uint32_t hash) const;

  // Calls `visit(index)` for every name, in the order added.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (uint32_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].live) visit(i);
  }

  std::string_view Name(uint32_t i) const { return View(entries_[i]); }
  uint8_t Tag(uint32_t i) const { return entries_[i].tag; }
  size_t size() const { return live_; }
  // One past the largest index given: indices stay as given while no name
  // is dropped.
  uint32_t Indices() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  // Eight bytes a name besides its bytes; its hash is in its slot only.
  // A name of more than kLongest bytes (no file's, a listing line of
  // hundreds of megabytes) is kept cut to that length.
  static constexpr uint32_t kLongest = (1u << 27) - 1;
  struct Entry {
    uint32_t offset;
    uint32_t length : 27;
    uint32_t tag : 4;
    uint32_t live : 1;
  };

  static bool SameBlind(std::string_view a, std::string_view b);
  std::string_view View(const Entry& e) const {
    return std::string_view(block_).substr(e.offset, e.length);
  }
  size_t Mask() const { return slots_.size() - 1; }
  void Place(uint32_t index, uint32_t hash) const;
  // Empties `slot` and moves later slots of its run back into the gap, so
  // that the table is as if the name had never been placed: a name the run
  // drops and adds again for each archive leaves nothing behind for its
  // next lookup to walk, and twins stay in the order they were added.
  void Unplace(size_t slot);
  // Gives the names added since the last lookup their slots, all at once:
  // a slot is a random place in a table of megabytes, so each is asked of
  // memory a few names ahead of its turn instead of one miss after another.
  // Every lookup asks, most of them with nothing to place.
  void Settle() const {
    if (placed_ != entries_.size()) PlaceTheRest();
  }
  void PlaceTheRest() const;
  // Makes room for one more name once the names kept (the dropped ones
  // among them, whose bytes stay in the block) fill half the slots: the
  // dropped ones left out, and the slots doubled until the live names fill
  // less than three eighths of them, so that what is left before the next
  // rebuild grows with the table.
  void Grow();

  std::string block_;
  std::vector<Entry> entries_;
  // Each taken slot holds a name's hash in its high half and its index in
  // the low one.
  static constexpr uint64_t kFree = UINT64_MAX;
  // Filled when a lookup needs it, by Settle: the names from `placed_` on
  // have no slot yet.
  mutable std::vector<uint64_t> slots_;
  mutable uint32_t placed_ = 0;
  size_t live_ = 0;
};

}  // namespace veskar
