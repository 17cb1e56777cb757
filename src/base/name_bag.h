// Names gathered in bulk and asked about only afterwards, without regard to
// letter case: how many differ, and whether one is among them. A list of a
// hundred thousand entries gives as many names, so they stand back to back
// in one block with twelve bytes each beside them and no slots: they are
// sorted by their hash once, when first asked about, with an index of where
// each leading run of hash bits begins (two bytes a name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veskar {

class NameBag {
 public:
  // Room for `names` names of `bytes` bytes in all; memory not yet
  // written costs nothing but address space.
  void Reserve(size_t names, size_t bytes);
  // `hash` is CaseBlindHash(name).
  void Add(std::string_view name, uint32_t hash);
  void Add(std::string_view name);
  // Empties the bag and gives its memory back.
  void Clear();

  // How many names were added, and how many of them differ other than in
  // case.
  size_t size() const { return keys_.size(); }
  size_t Distinct() const;
  // Whether a name equal to `name` but for case was added.
  bool Holds(std::string_view name) const;

 private:
  std::string_view Name(uint32_t i) const {
    return std::string_view(block_).substr(starts_[i],
                                           starts_[i + 1] - starts_[i]);
  }
  // Sorts the keys by hash, and names of one hash in case-blind order, so
  // that equal names lie side by side: a list that names one archive
  // thousands of times gives thousands of one hash.
  void Sort() const;
  bool Before(uint64_t a, uint64_t b) const;

  std::string block_;
  // Where each name starts in the block, and one past the last.
  std::vector<uint32_t> starts_{0};
  // A name's hash in the high half, its index in the low one.
  mutable std::vector<uint64_t> keys_;
  // Once sorted: the first key of each value of the hash's top bits (the
  // hash shifted right by `shift_`), and one past the last.
  mutable std::vector<uint32_t> buckets_;
  mutable int shift_ = 31;
  mutable bool sorted_ = true;
};

}  // namespace veskar
