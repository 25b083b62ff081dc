/*
 * Polls a condition at once, then after pauses of 1, 2, 4 ms and so on, doubling up to 50 ms,
 * until it holds or a steady-clock deadline passes; a zero timeout still asks once.
 */
#include "tests/support/WaitUntil.h"

#include <algorithm>
#include <thread>

namespace testing_support {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace testing_support
