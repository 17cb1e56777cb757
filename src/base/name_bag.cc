#include "base/name_bag.h"

#include <algorithm>
#include <bit>

#include "base/case_blind_names.h"
#include "base/text.h"

namespace veskar {
namespace {

uint32_t HashOf(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
uint32_t IndexOf(uint64_t key) { return static_cast<uint32_t>(key); }

// Byte order of the names in capitals (Upper's), without making them.
bool BlindLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(UpperByte(a[i]));
    const auto y = static_cast<unsigned char>(UpperByte(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

void NameBag::Reserve(size_t names, size_t bytes) {
  block_.reserve(bytes);
  starts_.reserve(names + 1);
  keys_.reserve(names);
}

void NameBag::Add(std::string_view name, uint32_t hash) {
  keys_.push_back(uint64_t{hash} << 32 | (starts_.size() - 1));
  block_.append(name);
  starts_.push_back(static_cast<uint32_t>(block_.size()));
  sorted_ = false;
}

void NameBag::Add(std::string_view name) { Add(name, CaseBlindHash(name)); }

void NameBag::Clear() {
  std::string().swap(block_);
  std::vector<uint32_t>{0}.swap(starts_);
  std::vector<uint64_t>().swap(keys_);
  std::vector<uint32_t>().swap(buckets_);
  sorted_ = true;
}

bool NameBag::Before(uint64_t a, uint64_t b) const {
  if (HashOf(a) != HashOf(b)) return HashOf(a) < HashOf(b);
  return BlindLess(Name(IndexOf(a)), Name(IndexOf(b)));
}

void NameBag::Sort() const {
  if (sorted_) return;
  // Each key goes to the bucket of its hash's top bits, about two keys a
  // bucket, in place (each key moved straight to its bucket's next free
  // place); then each bucket is sorted by hash and names, most of them
  // holding a key or two: one pass where a sort of the whole would compare
  // every key some seventeen times.
  shift_ = 32 - std::max(1, static_cast<int>(std::bit_width(keys_.size() / 2)));
  const size_t count = size_t{1} << (32 - shift_);
  buckets_.assign(count + 1, 0);
  for (uint64_t key : keys_) ++buckets_[(HashOf(key) >> shift_) + 1];
  for (size_t b = 1; b <= count; ++b) buckets_[b] += buckets_[b - 1];
  std::vector<uint32_t> next(buckets_.begin(), buckets_.end() - 1);
  for (size_t b = 0; b < count; ++b) {
    while (next[b] < buckets_[b + 1]) {
      uint64_t& key = keys_[next[b]];
      const uint32_t home = HashOf(key) >> shift_;
      if (home == b)
        ++next[b];
      else
        std::swap(key, keys_[next[home]++]);
    }
  }
  const auto before = [this](uint64_t a, uint64_t b) { return Before(a, b); };
  for (size_t b = 0; b < count; ++b) {
    const auto first = keys_.begin() + buckets_[b];
    const auto last = keys_.begin() + buckets_[b + 1];
    if (last - first > 1) std::sort(first, last, before);
  }
  sorted_ = true;
}

size_t NameBag::Distinct() const {
  Sort();
  size_t distinct = 0;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (i == 0 || Before(keys_[i - 1], keys_[i])) ++distinct;
  return distinct;
}

bool NameBag::Holds(std::string_view name) const {
  Sort();
  if (keys_.empty()) return false;
  const uint32_t hash = CaseBlindHash(name);
  const uint32_t bucket = hash >> shift_;
  const auto first = keys_.begin() + buckets_[bucket];
  const auto last = keys_.begin() + buckets_[bucket + 1];
  auto it = std::lower_bound(first, last, hash, [&](uint64_t key, uint32_t h) {
    return HashOf(key) < h ||
           (HashOf(key) == h && BlindLess(Name(IndexOf(key)), name));
  });
  return it != last && HashOf(*it) == hash &&
         SameNameIgnoringCase(Name(IndexOf(*it)), name);
}

}  // namespace veskar
