/*
 * Keeps each line added either as a mark on the folder's name or in the own table, under one
 * running count, so that lookups can merge the two in the order added.
 */
#include "base/listed_names.h"

namespace veskar {

void ListedNames::Reserve(size_t names, size_t bytes) {
  // With the folder's table at hand, most lines are marks on it.
  if (!folder_) {
    own_.Reserve(names, bytes);
    own_order_.reserve(names);
  }
}

uint32_t ListedNames::Add(std::string_view name, uint32_t hash) {
  const uint32_t order = added_++;
  if (folder_) {
    const uint32_t at = folder_->FindExact(name, hash);
    if (at != kNone) {
      // Made at the first mark; until then lookups find it empty and skip it.
      if (marks_.size() <= at) marks_.resize(own_start_, kNone);
      if (marks_[at] == kNone) {
        marks_[at] = order;
        return at;
      }
    }
  }
  own_order_.push_back(order);
  return own_start_ + own_.Add(name);
}

uint32_t ListedNames::FindAny(std::string_view name, uint32_t hash) const {
  return FirstTwin(*this, name, hash);
}

uint32_t ListedNames::Find(std::string_view name) const {
  return ExactOrSmallestTwin(*this, name, CaseBlindHash(name));
}

}  // namespace veskar
