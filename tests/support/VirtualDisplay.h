#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

// An X server of its own (Xvfb), for as long as the object lives; Name() is empty
// when none could be started.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Whether `display` shows a window titled `title` (UTF-8).
bool WindowShown(const std::string& display, const std::string& title);

// Asks the window titled `title` to close, as a window manager's close button does
// (WM_DELETE_WINDOW); false when no such window is shown.
bool AskWindowToClose(const std::string& display, const std::string& title);

// Gives the window titled `title` the keyboard and presses `key` (an X keysym name,
// such as "Return") in it; false when no such window is shown.
bool PressKeyIn(const std::string& display, const std::string& title, const std::string& key);

}  // namespace testing_support
