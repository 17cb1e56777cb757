// The names a listing gives, each line one name as it stands, looked up
// without regard to letter case as the archive check looks them up. A listing
// of a folder names what the folder's own table of names already holds, so
// where that table is at hand a line that is one of its names is kept as a
// mark on that name, four bytes beside it, instead of a second table of a
// hundred thousand names. Only the lines count: a name the folder holds and
// the listing lacks (a listing cut short by a full disk) is not listed. A line
// the folder lacks, or one the listing gives again, is kept in a table of the
// listing's own, so that every line is a name of its own as before.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/case_blind_names.h"

namespace veskar {

class ListedNames {
 public:
  static constexpr uint32_t kNone = CaseBlindNames::kNone;

  // `folder` (may be null: every line is then kept in the own table) must
  // neither change nor go while this is in use: indices into it are kept.
  explicit ListedNames(const CaseBlindNames* folder = nullptr)
      : folder_(folder) {}

  // Room for `names` lines of `bytes` bytes in all.
  void Reserve(size_t names, size_t bytes);

  // Adds `name` and returns its index, the count of names added before.
  // `hash` is CaseBlindHash(name).
  uint32_t Add(std::string_view name, uint32_t hash);
  uint32_t Add(std::string_view name) { return Add(name, CaseBlindHash(name)); }

  // Calls `visit(index)` for each name added that equals `name` but for
  // letter case, in the order added, until it returns false. `hash` is
  // CaseBlindHash(name).
  template <typename Visit>
  void ForEachTwin(std::string_view name, uint32_t hash, Visit visit) const {
    Twins twins;
    if (folder_)
      folder_->ForEachTwin(name, hash, [&](uint32_t at) {
        if (at < marks_.size() && marks_[at] != kNone) twins.Add(marks_[at]);
        return true;
      });
    own_.ForEachTwin(name, hash, [&](uint32_t at) {
      twins.Add(own_listed_[at]);
      return true;
    });
    twins.Sort();
    for (size_t i = 0; i < twins.size(); ++i)
      if (!visit(twins[i])) return;
  }
  // The first name added that equals `name` but for letter case; kNone.
  uint32_t FindAny(std::string_view name, uint32_t hash) const;
  // Exactly `name`, else the smallest in byte order of those that differ
  // only in case; kNone when there is none.
  uint32_t Find(std::string_view name) const;
  // Asks memory for where a lookup of a name of `hash` starts (see
  // CaseBlindNames::Prefetch).
  void Prefetch(uint32_t hash) const {
    if (folder_) folder_->Prefetch(hash);
    own_.Prefetch(hash);
  }

  std::string_view Name(uint32_t i) const {
    const uint32_t ref = refs_[i];
    return ref & kOwn ? own_.Name(ref & ~kOwn) : folder_->Name(ref);
  }
  // How many names were added: one past the largest index given.
  uint32_t Indices() const { return static_cast<uint32_t>(refs_.size()); }

 private:
  // A name's place: in the own table where the bit is set, else in the
  // folder's.
  static constexpr uint32_t kOwn = 1u << 31;

  // The indices of a lookup's twins, a few in place (most names have none
  // or one), put in the order added.
  class Twins {
   public:
    void Add(uint32_t i) {
      if (count_ < few_.size()) {
        few_[count_++] = i;
        return;
      }
      if (more_.empty()) more_.assign(few_.begin(), few_.end());
      more_.push_back(i);
      ++count_;
    }
    void Sort() {
      if (count_ <= few_.size())
        std::sort(few_.begin(), few_.begin() + count_);
      else
        std::sort(more_.begin(), more_.end());
    }
    size_t size() const { return count_; }
    uint32_t operator[](size_t i) const {
      return count_ <= few_.size() ? few_[i] : more_[i];
    }

   private:
    std::array<uint32_t, 4> few_;
    std::vector<uint32_t> more_;
    size_t count_ = 0;
  };

  const CaseBlindNames* folder_;
  // By index of the folder's table: the name added that marks it; kNone.
  std::vector<uint32_t> marks_;
  // By index added: where the name is (kOwn and the own table's index, or
  // the folder's index).
  std::vector<uint32_t> refs_;
  CaseBlindNames own_;
  // By index of the own table: the index added.
  std::vector<uint32_t> own_listed_;
};

}  // namespace veskar
