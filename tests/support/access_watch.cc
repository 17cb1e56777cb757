/*
 * Records what happens to a set of paths through one inotify descriptor and turns the queued
 * events into text. The constructor adds the watches and keeps each path under its watch
 * descriptor, which Seen uses to name the path again. Seen empties the queue, so a second call
 * tells only what came after the first.
 */
#include "support/access_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace veskar {

namespace {

// Joins the names of the bits set with commas. Close events are not in the table, so
// IN_CLOSE_NOWRITE alone comes out as "close".
std::string Kind(uint32_t mask) {
  const struct {
    uint32_t bit;
    const char* name;
  } kinds[] = {
      {IN_OPEN, "open"},          {IN_ACCESS, "read"},
      {IN_MODIFY, "write"},       {IN_ATTRIB, "attributes"},
      {IN_CREATE, "create"},      {IN_DELETE, "delete"},
      {IN_DELETE_SELF, "delete"}, {IN_MOVED_FROM, "move away"},
      {IN_MOVED_TO, "move in"},   {IN_MOVE_SELF, "move"},
  };
  std::string text;
  for (const auto& k : kinds)
    if (mask & k.bit) text += (text.empty() ? "" : ",") + std::string(k.name);
  return text.empty() ? "close" : text;
}

}  // namespace

AccessWatch::AccessWatch(const std::vector<std::string>& paths) {
  // Non-blocking, so that Seen stops at an empty queue instead of waiting for an event.
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  for (const std::string& path : paths) {
    const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_ALL_EVENTS);
    if (wd < 0) throw std::runtime_error("cannot watch " + path);
    // Descriptors count from 1, so descriptor 3 needs three slots and uses index 2. A file given
    // twice gets the same descriptor, and its later path replaces the earlier.
    if (static_cast<size_t>(wd) > paths_.size()) paths_.resize(wd);
    paths_[wd - 1] = path;
  }
}

AccessWatch::~AccessWatch() { ::close(fd_); }

std::string AccessWatch::Seen() {
  // A run misled into a watched folder does thousands of things there; the
  // first few tell what happened.
  constexpr int kShown = 20;
  int events = 0;
  std::string seen;
  alignas(struct inotify_event) char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e =
          reinterpret_cast<const struct inotify_event*>(buffer + at);
      // Records vary in length: len counts the name with its padding of nulls, and is 0 when the
      // event has no name.
      at += sizeof(struct inotify_event) + e->len;
      if (e->mask & IN_IGNORED) continue;
      std::string where =
          e->wd >= 1 && static_cast<size_t>(e->wd) <= paths_.size()
              ? paths_[e->wd - 1]
              : "?";
      if (e->len > 0) where += "/" + std::string(e->name);
      if (++events <= kShown) seen += Kind(e->mask) + " " + where + "\n";
    }
  }
  if (events > kShown)
    seen += "and " + std::to_string(events - kShown) + " more\n";
  return seen;
}

}  // namespace veskar
