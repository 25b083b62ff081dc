#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Asks `condition` again and again, a little longer apart each time, until it holds or
// `timeout` has passed; whether it held. Tests wait on what they need rather than
// sleeping for a guessed time.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace testing_support
