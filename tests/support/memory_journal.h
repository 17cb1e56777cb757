// An update journal that keeps every record in memory, from any thread, and
// the highest ticket made durable.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archiver.h"

namespace veskar {

class MemoryJournal : public UpdateJournal {
 public:
  bool Record(const ReplacedEntries& replaced, uint64_t* ticket,
              std::string*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records.push_back(replaced);
    *ticket = records.size();
    return true;
  }
  bool MakeDurable(uint64_t ticket, std::string*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    durable = std::max(durable, ticket);
    return true;
  }
  std::mutex mutex_;
  std::vector<ReplacedEntries> records;
  uint64_t durable = 0;
};

}  // namespace veskar
