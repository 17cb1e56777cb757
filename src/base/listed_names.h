// The names a listing gives, each line one name as it stands, looked up
// without regard to letter case as the archive check looks them up. A listing
// of a folder names what the folder's own table of names already holds, so
// where that table is at hand a line that is one of its names is kept as a
// mark on that name, four bytes beside it, instead of a second table of a
// hundred thousand names. Only the lines count: a name the folder holds and
// the listing lacks (a listing cut short by a full disk) is not listed. A line
// the folder lacks, or one the listing gives again, is kept in a table of the
// listing's own, so that every line is a name of its own as before. A
// name's index is its index in the folder's table, or past the table's for
// one of the own table: each index stays as given.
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
      : folder_(folder), own_start_(folder ? folder->Indices() : 0) {}

  // Room for `names` lines of `bytes` bytes in all.
  void Reserve(size_t names, size_t bytes);

  // Adds `name` and returns its index. `hash` is CaseBlindHash(name).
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
        if (at < marks_.size() && marks_[at] != kNone)
          twins.Add(Twin{marks_[at], at});
        return true;
      });
    own_.ForEachTwin(name, hash, [&](uint32_t at) {
      twins.Add(Twin{own_order_[at], own_start_ + at});
      return true;
    });
    twins.Sort();
    for (size_t i = 0; i < twins.size(); ++i)
      if (!visit(twins[i].index)) return;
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
    return i < own_start_ ? folder_->Name(i) : own_.Name(i - own_start_);
  }
  // One past the largest index given.
  uint32_t Indices() const { return own_start_ + own_.Indices(); }

 private:
  // A twin found: when it was added, and its index.
  struct Twin {
    uint32_t order;
    uint32_t index;
  };
  // The twins of a lookup, a few in place (most names have none or one),
  // put in the order added.
  class Twins {
   public:
    void Add(Twin i) {
      if (count_ < few_.size()) {
        few_[count_++] = i;
        return;
      }
      if (more_.empty()) more_.assign(few_.begin(), few_.end());
      more_.push_back(i);
      ++count_;
    }
    void Sort() {
      const auto before = [](Twin a, Twin b) { return a.order < b.order; };
      if (count_ <= few_.size())
        std::sort(few_.begin(), few_.begin() + count_, before);
      else
        std::sort(more_.begin(), more_.end(), before);
    }
    size_t size() const { return count_; }
    Twin operator[](size_t i) const {
      return count_ <= few_.size() ? few_[i] : more_[i];
    }

   private:
    std::array<Twin, 4> few_;
    std::vector<Twin> more_;
    size_t count_ = 0;
  };

  const CaseBlindNames* folder_;
  // The own table's first index: past every index of the folder's.
  uint32_t own_start_;
  // How many names were added.
  uint32_t added_ = 0;
  // By index of the folder's table: when the name that marks it was added
  // (the count of names added before it); kNone where none does.
  std::vector<uint32_t> marks_;
  CaseBlindNames own_;
  // By index of the own table: when it was added.
  std::vector<uint32_t> own_order_;
};

}  // namespace veskar
