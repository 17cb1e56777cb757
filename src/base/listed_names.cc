#include "base/listed_names.h"

namespace veskar {

void ListedNames::Reserve(size_t names, size_t bytes) {
  refs_.reserve(names);
  // With the folder's table at hand, most lines are marks on it.
  if (!folder_) {
    own_.Reserve(names, bytes);
    own_listed_.reserve(names);
  }
}

uint32_t ListedNames::Add(std::string_view name, uint32_t hash) {
  const auto index = static_cast<uint32_t>(refs_.size());
  if (folder_) {
    const uint32_t at = folder_->FindExact(name, hash);
    if (at != kNone) {
      if (marks_.size() <= at) marks_.resize(folder_->Indices(), kNone);
      if (marks_[at] == kNone) {
        marks_[at] = index;
        refs_.push_back(at);
        return index;
      }
    }
  }
  refs_.push_back(kOwn | own_.Add(name));
  own_listed_.push_back(index);
  return index;
}

uint32_t ListedNames::FindAny(std::string_view name, uint32_t hash) const {
  uint32_t first = kNone;
  ForEachTwin(name, hash, [&](uint32_t i) {
    first = i;
    return false;
  });
  return first;
}

uint32_t ListedNames::Find(std::string_view name) const {
  uint32_t best = kNone;
  ForEachTwin(name, CaseBlindHash(name), [&](uint32_t i) {
    if (Name(i) == name) {
      best = i;
      return false;
    }
    if (best == kNone || Name(i) < Name(best)) best = i;
    return true;
  });
  return best;
}

}  // namespace veskar
