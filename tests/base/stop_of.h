// Helpers for the base tests: the error stop an action ends with, and bytes
// shown with their control characters escaped.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error_stop.h"
#include "support/shown.h"

namespace veskar {

// The message of the error stop that `action` ends with, or "no stop".
inline std::string StopOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ErrorStop& stop) {
    return MessageOf(stop.error());
  }
  return "no stop";
}

}  // namespace veskar
