/*
 * Carries frames between the bridge and encoder-host.exe, and owns the host's process. ReadFrame
 * and WriteFrame work on raw pipe descriptors with a deadline and a guard against SIGPIPE.
 * StartHost makes two close-on-exec pipes and spawns Wine with one pipe as the host's input and
 * the other as its output. It keeps the opposite ends and waits for the greeting frame before
 * handing out a THost. End, Kill and the destructor all lead to Forget, which closes the ends and
 * clears the pid, so each process is reaped once.
 */
#include "encoders/bridge/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "encoders/bridge/BridgeProtocol.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

// How long a host that was asked to end may take before it is killed.
constexpr auto kHostExitWait = 2s;

}  // namespace

TReadStatus ReadFrame(int fd, TClock::time_point deadline, std::string& body) {
  std::string bytes;
  // A frame is a 4-byte length followed by that many body bytes. wanted starts at 4 and grows to 4
  // + length once the header is in: a length of 20 makes it 24.
  std::size_t wanted = 4;
  while (bytes.size() < wanted) {
    // Rounded up, so 0.4 ms left still polls for 1 ms instead of timing out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0)
      return TReadStatus::TimedOut;
    pollfd ready{fd, POLLIN, 0};
    const int polled =
        ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (polled < 0 && errno != EINTR)
      return TReadStatus::Broken;
    // An interrupted or timed-out poll goes round again, and the deadline check above ends the
    // loop.
    if (polled <= 0)
      continue;
    char chunk[4096];
    // Never reads more than is still wanted, so no byte of a following frame is consumed.
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, wanted - bytes.size()));
    if (n == 0)
      return TReadStatus::Ended;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return TReadStatus::Broken;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (wanted == 4 && bytes.size() == 4) {
      const std::uint32_t length =
          FrameLength(reinterpret_cast<const unsigned char*>(bytes.data()));
      // A zero length also counts as Oversized.
      if (length == 0 || length > kMaxFrame)
        return TReadStatus::Oversized;
      wanted += length;
    }
  }
  // The 4-byte header is dropped. body is written only on Ok.
  body = bytes.substr(4);
  return TReadStatus::Ok;
}

// A host that is gone must not take the program with it through SIGPIPE, so the
// signal is held back for this thread and dropped.
bool WriteFrame(int fd, const std::string& frame) {
  sigset_t pipe;
  sigset_t old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < frame.size()) {
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      ok = false;
  }
  // A write to a closed pipe leaves SIGPIPE pending, because it is blocked. sigtimedwait with a
  // zero timeout takes it off, so restoring the old mask does not deliver it.
  if (!ok && errno == EPIPE) {
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

THost::THost(TWinePrefix prefix, pid_t pid, int toHost, int fromHost)
    : prefix_(std::move(prefix)), pid_(pid), toHost_(toHost), fromHost_(fromHost) {}

void THost::End() {
  // A pid of 0 or less means Forget has already run, so End and Kill do nothing the second time.
  if (pid_ <= 0)
    return;
  ::close(toHost_);
  // Closing the host's input is the request to end. toHost_ becomes -1 so Forget does not close it
  // again.
  toHost_ = -1;
  WaitOrKill(pid_, TClock::now() + kHostExitWait);
  Forget();
}

std::string THost::Kill(TClock::duration grace) {
  if (pid_ <= 0)
    return {};
  const std::optional<int> status = WaitOrKill(pid_, TClock::now() + grace);
  // No status means the host still ran at the deadline and was killed.
  const std::string how = status ? DescribeStatus(*status) : "killed";
  Forget();
  return how;
}

void THost::Forget() {
  if (toHost_ >= 0)
    ::close(toHost_);
  ::close(fromHost_);
  toHost_ = fromHost_ = -1;
  pid_ = -1;
}

THostStart StartHost(const TWinePrefix& prefix, const TBridgeLog& log) {
  const TSettings& settings = prefix.Settings();
  const std::string hostPath = settings.HostPath();
  int toHost[2];
  int fromHost[2];
  if (::pipe2(toHost, O_CLOEXEC) != 0)
    return {nullptr, std::string("Cannot start the encoder host: ") + std::strerror(errno) + "."};
  if (::pipe2(fromHost, O_CLOEXEC) != 0) {
    // errno is saved before close can change it.
    const int error = errno;
    ::close(toHost[0]);
    ::close(toHost[1]);
    return {nullptr, std::string("Cannot start the encoder host: ") + std::strerror(error) + "."};
  }
  const auto started = TClock::now();
  // The log's descriptor becomes the host's standard error, so Wine's messages go into the log
  // file.
  const int logFd = log.Open();
  const pid_t pid = Spawn({{prefix.Wine(), hostPath, settings.DllFolder},
                           prefix.Environment(),
                           settings.Dir,
                           toHost[0],
                           fromHost[1],
                           logFd});
  // errno is taken right after Spawn, before the closes below can change it.
  const int spawnError = errno;
  if (logFd >= 0)
    ::close(logFd);
  ::close(toHost[0]);
  ::close(fromHost[1]);
  if (pid < 0) {
    ::close(toHost[1]);
    ::close(fromHost[0]);
    THostStart failed{nullptr, "Cannot start the encoder host: " + prefix.Wine() + ": " +
                                   std::strerror(spawnError) + "."};
    // ENOEXEC may come from a kernel that runs no 32-bit programs. Any cause that No32BitPrograms
    // gives is added on a line of its own.
    if (spawnError == ENOEXEC) {
      if (const auto cause = No32BitPrograms())
        failed.Failure += "\n" + *cause;
    }
    return failed;
  }
  log.Write("Starting the encoder host (process " + std::to_string(pid) + "): " + prefix.Wine() +
            " " + hostPath + " (DLL folder " + settings.DllFolder + ", Wine prefix " +
            prefix.Path() + ").");
  // From here the THost owns the pid and both kept ends, and every failure below kills it.
  auto host = std::make_unique<THost>(prefix, pid, toHost[1], fromHost[0]);

  const std::string again = " The next call starts it again.";
  std::string body;
  // The greeting's deadline counts from before the spawn, so StartTimeout also covers Wine's own
  // start-up.
  switch (ReadFrame(host->FromHost(), started + settings.StartTimeout, body)) {
    case TReadStatus::Ok:
      break;
    case TReadStatus::TimedOut:
      host->Kill();
      return {nullptr,
              "The encoder host did not answer within " +
                  std::to_string(settings.StartTimeout.count()) +
                  " s of starting (StartTimeout in EncoderBridge.ini); it was stopped." + again,
              true};
    case TReadStatus::Ended: {
      THostStart failed{nullptr, "The encoder host did not start: Wine ended with " +
                                     host->Kill(THost::kEndingGrace) +
                                     " before the host answered (Wine's own messages, if any, "
                                     "are above)." +
                                     again};
      if (const auto cause = No32BitPrograms())
        failed.Failure += "\n" + *cause;
      return failed;
    }
    case TReadStatus::Broken:
    case TReadStatus::Oversized:
      host->Kill();
      return {nullptr,
              "The encoder host did not start: its first answer makes no sense (a damaged "
              "frame)." +
                  again};
  }
  try {
    const THello hello = DecodeHello(body);
    // A host that speaks another protocol version is stopped instead of being sent calls.
    if (hello.Version != kProtocolVersion) {
      host->Kill();
      return {nullptr, hostPath + " speaks protocol " + std::to_string(hello.Version) +
                           ", this bridge " + std::to_string(kProtocolVersion) +
                           ": copy the whole bridge folder again." + again};
    }
    log.Write("Encoder host ready in " + Seconds(TClock::now() - started) + " (" +
              hello.Description + ").");
    return {std::move(host), {}};
  } catch (const EProtocolError& e) {
    host->Kill();
    return {nullptr, "The encoder host did not start: its first answer makes no sense (" +
                         std::string(e.what()) + ")." + again};
  }
}

}  // namespace bridge
