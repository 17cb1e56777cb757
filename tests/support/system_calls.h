// Seccomp filters for tests that must act at an exact system call of a
// process, whatever the speed of the machine: make a call fail, or hold it
// until the test has done its part.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veskar {

// The filter program that gives `action` to the system calls `numbers` and
// lets every other call through.
std::vector<sock_filter> FilterProgram(const std::vector<int>& numbers,
                                       uint32_t action);

// Installs `program` on the calling thread and the threads it starts later.
// Returns the notification descriptor for SECCOMP_RET_USER_NOTIF, 0
// otherwise, -1 when seccomp is not available. Takes no lock, so that a
// child of a threaded process may call it between fork and exec.
int InstallFilter(std::vector<sock_filter>& program, uint32_t action);

// Both at once.
int FilterSystemCalls(const std::vector<int>& numbers, uint32_t action);

// Holds each of the calling thread's (and its later threads') system calls
// `numbers` until `before_each` has run for it (given the call's
// notification: its thread, number and arguments), on a supervisor thread
// of its own, then lets the call go on. False when seccomp notifications are
// not available. Called in a child, which ends with status 98 when it cannot
// make the supervisor's pipe.
bool SuperviseSystemCalls(
    const std::vector<int>& numbers,
    std::function<void(const seccomp_notif&)> before_each);

// The same, but each call fails with the error `error_for` gives it (given
// its notification), or goes on where that is 0.
bool FailSystemCalls(const std::vector<int>& numbers,
                     std::function<int(const seccomp_notif&)> error_for);

// The name a held system call of `tid` gives, read from its memory at
// `address`; empty when it cannot be read.
std::string NameAt(int tid, uint64_t address);

}  // namespace veskar
