/*
 * Starts a private Xvfb server for as long as the object lives, and drives windows on any display
 * by their title through Xlib. The constructor learns the display number the server chose through
 * a pipe, and the destructor terminates and reaps that server. Each free function opens its own
 * connection, finds a viewable child of the root window whose _NET_WM_NAME equals the title, and
 * sends it synthetic events.
 */
#include "tests/support/VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "tests/support/ProcessRunner.h"

namespace testing_support {

VirtualDisplay::VirtualDisplay() {
  const std::optional<std::string> server = plat::FindProgram("Xvfb");
  // With no Xvfb found, or a setup step failing, pid_ stays -1 and name_ stays empty, so Name()
  // reports no display.
  if (!server)
    return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return;
  const plat::TUniqueFd ready(fds[0]);
  plat::TUniqueFd readyWrite(fds[1]);
  const plat::TUniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.Valid())
    return;
  // Xvfb picks a free display and writes its number to descriptor 3.
  ProcessSpec launch;
  launch.Program = *server;
  launch.Args = {"-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
  // The pipe's write end becomes descriptor 3 in the server, as "-displayfd 3" expects, and the
  // server's output and errors go to /dev/null.
  launch.Descriptors = {
      {readyWrite.Get(), 3}, {null.Get(), STDOUT_FILENO}, {null.Get(), STDERR_FILENO}};
  pid_ = StartProcess(launch);
  readyWrite.Close();  // so that a server that dies ends the read below
  std::string number;
  pollfd p{ready.Get(), POLLIN, 0};
  char c = 0;
  // Bytes are read one at a time until a newline, end of file, a failed read or 60 s of silence; a
  // server writing "99\n" gives the name ":99".
  while (::poll(&p, 1, 60000) == 1 && ::read(ready.Get(), &c, 1) == 1 && c != '\n')
    number += c;
  if (!number.empty())
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  // pid_ stays -1 when the constructor returned before starting a server, and kill with a
  // non-positive pid would signal a group of processes instead.
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

DisplayPtr Open(const std::string& display) {
  return {XOpenDisplay(display.c_str()), &XCloseDisplay};
}

// The window's title as Qt sets it: _NET_WM_NAME in UTF-8.
std::string TitleOf(Display* display, Window window) {
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length 1024 is in 32-bit units, so at most 4096 bytes are read; UTF8_STRING has format 8,
  // so count is the title's length in bytes.
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr)
    return {};
  std::string title(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return title;
}

// The shown top-level window titled `title`: without a window manager, a child of the root.
Window FindWindow(Display* display, const std::string& title) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return None;
  Window found = None;
  // XQueryTree lists children from the bottom of the stacking order to the top, so counting down
  // tries the topmost first and stops at the first match.
  for (unsigned int i = count; i-- > 0 && found == None;) {  // topmost first
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable && TitleOf(display, children[i]) == title)
      found = children[i];
  }
  if (children != nullptr)
    XFree(children);
  return found;
}

}  // namespace

bool WindowShown(const std::string& display, const std::string& title) {
  const DisplayPtr x = Open(display);
  return x && FindWindow(x.get(), title) != None;
}

bool AskWindowToClose(const std::string& display, const std::string& title) {
  const DisplayPtr x = Open(display);
  if (!x)
    return false;
  const Window window = FindWindow(x.get(), title);
  if (window == None)
    return false;
  // This is the ICCCM close request: a WM_PROTOCOLS client message whose first 32-bit datum is the
  // WM_DELETE_WINDOW atom.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window; XSync then
  // waits for the server before the connection closes.
  const bool sent = XSendEvent(x.get(), window, False, NoEventMask, &event) != 0;
  XSync(x.get(), False);
  return sent;
}

bool PressKeyIn(const std::string& display, const std::string& title, const std::string& key) {
  const DisplayPtr x = Open(display);
  if (!x)
    return false;
  const Window window = FindWindow(x.get(), title);
  const KeySym symbol = XStringToKeysym(key.c_str());
  if (window == None || symbol == NoSymbol)
    return false;
  XSetInputFocus(x.get(), window, RevertToParent, CurrentTime);
  XEvent event{};
  event.xkey.display = x.get();
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(x.get());
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(x.get(), symbol);
  bool sent = true;
  for (const auto& [type, mask] :
       {std::pair{KeyPress, KeyPressMask}, std::pair{KeyRelease, KeyReleaseMask}}) {
    event.xkey.type = type;
    // The send comes before "&& sent" so that the release goes out even when the press failed; the
    // result is false if either send failed.
    sent = XSendEvent(x.get(), window, True, mask, &event) != 0 && sent;
  }
  XSync(x.get(), False);
  return sent;
}

}  // namespace testing_support
