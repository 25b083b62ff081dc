/*
 * Passes every call, one at a time, through a single TBridge that is built on first use and owns
 * the one encoder host. Forward takes the mutex, and Carry then starts a host if none runs: it
 * loads the settings, makes the Wine prefix, takes the prefix lock and calls StartHost. Carry then
 * encodes the call, writes it, reads the answer within CallTimeout and copies the returned buffers
 * into the caller's memory. A failure that leaves the host in an unknown state kills and drops it,
 * so the next call starts a fresh one; a start that hung blocks new starts for RetryInterval. The
 * destructor, which runs when the library unloads, ends the host and everything Wine runs in its
 * prefix.
 */
#include "encoders/bridge/EncoderBridge.h"

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "encoders/bridge/BridgeLog.h"
#include "encoders/bridge/BridgeProtocol.h"
#include "encoders/bridge/HostProcess.h"
#include "encoders/bridge/WinePrefix.h"
#include "platform/Paths.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

// How long the program's end waits for a call still running in another thread.
constexpr auto kCallerWait = 2s;

// The folder of this library, with its "/": in an installation, the program's.
std::string OwnDir() {
  // dladdr on Forward's own address names the shared object that holds it. When it fails or gives
  // no name, "./" is used.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&Forward), &info) == 0 || info.dli_fname == nullptr)
    return "./";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  // The last "/" is kept: "/opt/app/libEncoderBridge.so" gives "/opt/app/", and a bare file name
  // gives "./".
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// A start that hung is not tried again at once; meanwhile calls fail at once, and a
// line says so at most this often.
constexpr auto kRefusedLineInterval = std::chrono::minutes(1);

std::string NameOf(const TFunctionLayout& function) {
  // Library "RFL32" with Name "RoomCard" gives "RFL32.RoomCard", which starts each log line about
  // that call.
  return std::string(function.Library) + "." + std::string(function.Name);
}

std::string Clock(std::chrono::system_clock::time_point when) {
  const std::time_t time = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&time, &local);
  char text[16];
  // "HH:MM:SS" and its terminating null take 9 bytes, so 16 is enough.
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

class TBridge {
 public:
  // dir_ is declared before log_, so it is built first and log_ can be made from it.
  TBridge() : dir_(OwnDir()), log_(dir_ + kLogFile) {}

  ~TBridge() {
    // A call still running in another thread must not keep the program from ending:
    // the host is killed under it, and its call returns the failure.
    std::unique_lock lock(mutex_, std::defer_lock);
    // The wait for a call in another thread is at most kCallerWait, 2 s. hostPid_ is atomic
    // because it is read here without the mutex, and with -1 (no host) no signal is sent.
    if (!lock.try_lock_for(kCallerWait)) {
      if (const pid_t pid = hostPid_.load(); pid > 0)
        ::kill(pid, SIGKILL);
      // After the kill, this waits without limit for that call to unwind, so Stop never touches
      // host_ while Carry does.
      lock.lock();
    }
    try {
      Stop();
    } catch (...) {
      // Nothing may leave the unloading of the library.
    }
  }

  std::uint32_t Forward(const TFunctionLayout& function, std::span<const std::uint32_t> slots,
                        std::span<const TArgBuffer> buffers, std::uint32_t failure) noexcept {
    // One mutex covers the calls of all three libraries, so the host sees one call at a time and
    // frames never interleave on its pipes.
    std::lock_guard lock(mutex_);
    try {
      return Carry(function, slots, buffers, failure);
    } catch (const std::exception& e) {
      // Exceptions from outside the answer checks land here: memory, the log, building the frame.
      // Abandon uses midCall_ to decide whether the host must go.
      Abandon(function, e.what());
    } catch (...) {
      Abandon(function, "an unknown error");
    }
    return failure;
  }

 private:
  std::uint32_t Carry(const TFunctionLayout& function, std::span<const std::uint32_t> slots,
                      std::span<const TArgBuffer> buffers, std::uint32_t failure) {
    const std::string name = NameOf(function);
    // With no host, a closing function does not start one, since a fresh host would have no open
    // port to close. Any other function starts the host first.
    if (!host_) {
      if (function.ClosesPort) {
        log_.Write(name + ": no encoder host runs, so no port is open; nothing to close.");
        return failure;
      }
      if (!Start(name))
        return failure;
    }

    // Each buffer records whether its pointer was null, so a null pointer travels as null and not
    // as an empty buffer. A non-null buffer carries exactly Size bytes.
    TCall call{std::string(function.Library),
               std::string(function.Name),
               {slots.begin(), slots.end()},
               {}};
    for (const TArgBuffer& buffer : buffers) {
      call.Buffers.push_back(
          {buffer.Slot, buffer.Data == nullptr,
           buffer.Data != nullptr ? std::string(buffer.Data, buffer.Size) : std::string()});
    }
    const std::string frame = EncodeCall(call);
    // Set before the first byte goes out. From here until the whole answer is read, the host may
    // be partway through the call, so an exception makes Abandon kill it.
    midCall_ = true;
    if (!WriteFrame(host_->ToHost(), frame)) {
      Lost(name + " failed: the encoder host had ended (" + host_->Kill(THost::kEndingGrace) +
           ").");
      return failure;
    }
    std::string body;
    const TReadStatus read =
        ReadFrame(host_->FromHost(), TClock::now() + host_->Settings().CallTimeout, body);
    switch (read) {
      case TReadStatus::Ok:
        break;
      case TReadStatus::TimedOut:
        // With no grace the host is killed at once, since it may be stuck inside the DLL.
        host_->Kill();
        Lost(name + " failed: no answer within " +
             std::to_string(host_->Settings().CallTimeout.count()) +
             " s (CallTimeout in EncoderBridge.ini); the encoder host was stopped.");
        return failure;
      case TReadStatus::Ended:
        // The host closed its output, so it gets kEndingGrace to exit, and its exit status goes
        // into the log line.
        Lost(name + " failed: the encoder host ended during the call (" +
             host_->Kill(THost::kEndingGrace) + ").");
        return failure;
      case TReadStatus::Broken:
      case TReadStatus::Oversized:
        host_->Kill();
        Lost(name + " failed: the encoder host's answer was damaged (" +
             (read == TReadStatus::Broken ? std::string("it could not be read")
                                          : std::string("it announced more bytes than any "
                                                        "answer has")) +
             "); the encoder host was stopped.");
        return failure;
    }
    // The answer frame arrived whole, so the host is between calls again. A body that makes no
    // sense is handled below by killing the host explicitly.
    midCall_ = false;
    try {
      // An Error message means the host is working but could not make the call, so the host is
      // kept and only the log says why.
      if (KindOf(body) == TMessage::Error) {
        log_.Write(name + " failed: " + Explain(DecodeError(body), call.Function, slots.size()));
        return failure;
      }
      const TResult result = DecodeResult(body);
      // The answer must hold one buffer per buffer sent, each with exactly the bytes that went (0
      // for a null pointer). All of them are checked before any is copied, so the caller's memory
      // is either fully updated or left untouched.
      if (result.Buffers.size() != buffers.size())
        throw EProtocolError("buffers missing from the answer");
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        const std::size_t sent = buffers[i].Data != nullptr ? buffers[i].Size : 0;
        if (result.Buffers[i].size() != sent) {
          throw EProtocolError("the buffer of slot " + std::to_string(buffers[i].Slot) +
                               " came back with " + std::to_string(result.Buffers[i].size()) +
                               " bytes, " + std::to_string(sent) + " went");
        }
      }
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (buffers[i].Data != nullptr)
          std::memcpy(buffers[i].Data, result.Buffers[i].data(), buffers[i].Size);
      }
      return result.Value;
    } catch (const EProtocolError& e) {
      host_->Kill();
      Lost(name + " failed: the encoder host gave an answer that makes no sense (" + e.what() +
           ").");
      return failure;
    }
  }

  // A call that failed in the bridge itself: the host, if the call was under way in
  // it, is in a state nobody knows, and goes.
  void Abandon(const TFunctionLayout& function, const char* what) noexcept {
    try {
      // When no call was under way, for example a failure during the start, any host is still in a
      // known state and stays.
      if (midCall_ && host_) {
        host_->Kill();
        Lost(NameOf(function) + " failed: " + what + "; the encoder host was stopped.");
      } else {
        log_.Write(NameOf(function) + " failed: " + what + ".");
      }
    } catch (...) {
      // If even the logging throws, the host is dropped anyway: destroying THost kills it.
      Drop();
    }
    midCall_ = false;
  }

  // After a failed call the host is gone; the next call starts a fresh one.
  void Lost(const std::string& text) {
    midCall_ = false;
    // With host_ reset, the next Carry finds no host and calls Start.
    Drop();
    log_.Write(text + " The next call starts it again.");
  }

  std::string Explain(const THostError& error, const std::string& function,
                      std::size_t slots) const {
    const std::string& folder = host_->Settings().DllFolder;
    const std::string file = folder + "/" + error.Detail;
    switch (error.Kind) {
      case THostErrorKind::LibraryMissing:
        return error.Detail + " is not in the DLL folder " + folder +
               ". Put the maker's DLLs there (DllFolder in EncoderBridge.ini).";
      case THostErrorKind::NotWindowsLibrary:
        return file + " is not a 32-bit Windows library (Windows error " +
               std::to_string(error.Code) + ").";
      case THostErrorKind::LibraryNotLoaded:
        return file + " could not be loaded (Windows error " + std::to_string(error.Code) +
               (error.Code == 126 ? ": a DLL it needs may be missing from its folder)." : ").");
      case THostErrorKind::FunctionMissing:
        // DecoratedName builds the decorated spelling from the name and the number of argument
        // slots, and the message names both spellings.
        return "the library has no function " + error.Detail + " (nor " +
               DecoratedName(error.Detail, slots) + ").";
      case THostErrorKind::BadRequest:
        break;
    }
    // BadRequest, and any other kind, falls through to this general line.
    return "the encoder host refused the call to " + function + " (" + error.Detail + ").";
  }

  // Starts the host for the call `name`; false, with the reason in the log, when it
  // cannot be started. A start that hung is not tried again before its retry time.
  bool Start(const std::string& name) {
    // retryAt_ is set only after a hung start. With RetryInterval 30 s, a start that hung at
    // 10:00:00 makes every call until 10:00:30 fail without any try.
    if (retryAt_) {
      const auto now = TClock::now();
      if (now < *retryAt_) {
        if (!lastRefusal_ || now - *lastRefusal_ >= kRefusedLineInterval) {
          lastRefusal_ = now;
          // The steady-clock time still left is added to the wall clock so that the line shows a
          // time of day: 12 s left at 10:00:18 prints 10:00:30.
          log_.Write(name +
                     " failed: the encoder host hung at its last start; it is tried again "
                     "at " +
                     Clock(std::chrono::system_clock::now() +
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               *retryAt_ - now)) +
                     " (RetryInterval in EncoderBridge.ini).");
        }
        return false;
      }
      // Once the retry time has passed, both marks are cleared, so the first refusal after a later
      // hang is logged at once.
      retryAt_.reset();
      lastRefusal_.reset();
    }
    // The settings are read again at each start, so an edit to EncoderBridge.ini takes effect at
    // the next start without restarting the program.
    const TSettings settings = TSettings::Load(dir_);
    const TStep step = StartWith(settings);
    if (step == TStep::Hung)
      retryAt_ = TClock::now() + settings.RetryInterval;
    return step == TStep::Done;
  }

  TStep StartWith(const TSettings& settings) {
    if (::access(settings.HostPath().c_str(), R_OK) != 0) {
      log_.Write("Cannot start the encoder host: " + settings.HostPath() +
                 " is missing. Copy the whole bridge folder beside the program.");
      return TStep::Failed;
    }
    const std::optional<std::string> wine = plat::FindProgram(settings.Wine);
    if (!wine) {
      log_.Write("Cannot start the encoder host: Wine was not found (Wine=" + settings.Wine + ", " +
                 WineNotFound(settings.Wine, "searched ") + "). Install" + kInstallWine + ".");
      return TStep::Failed;
    }
    const TWinePrefix prefix(settings, log_, *wine);
    // Any outcome of making the prefix other than Done, Failed or Hung, is passed up unchanged.
    if (const TStep made = prefix.Make(); made != TStep::Done)
      return made;
    // The prefix lock is waited for until StartTimeout from now. It stays in a local until the
    // host is up, and only a started host keeps it in lock_.
    TPrefixLock lock = TPrefixLock::Take(prefix.Path(), TClock::now() + settings.StartTimeout);
    if (!lock.Held()) {
      log_.Write(
          "Cannot start the encoder host: another program's encoder host (or "
          "encoder-bridge-check) uses the Wine prefix " +
          prefix.Path() + ". Give each program a WinePrefix of its own.");
      // A lock not taken in time counts as Hung, so no new start is tried before RetryInterval has
      // passed.
      return TStep::Hung;
    }
    if (prefix.MapSerialPorts() == TStep::Hung)
      return TStep::Hung;
    prefix.CheckSerialDevices();
    THostStart start = StartHost(prefix, log_);
    if (!start.Host) {
      log_.Write(start.Failure);
      return start.Hung ? TStep::Hung : TStep::Failed;
    }
    lock_ = std::move(lock);
    host_ = std::move(start.Host);
    // hostPid_ mirrors the host's pid for the destructor's kill, which does not take the mutex.
    hostPid_ = host_->Pid();
    return TStep::Done;
  }

  // Ends the host and whatever Wine started for it in the prefix.
  void Stop() {
    if (!host_)
      return;
    // The order matters: the host is asked to end, then whatever Wine still runs in the prefix is
    // ended, and only then is the lock released. No other program gets the prefix while Wine still
    // runs in it.
    const TWinePrefix prefix = host_->Prefix();
    host_->End();
    prefix.EndAll();
    Drop();
    log_.Write("Encoder host stopped.");
  }

  // Forgets the host, and lets go of its prefix.
  void Drop() {
    // Resetting host_ destroys THost, whose destructor kills a host that has not ended. hostPid_
    // goes back to -1 so the destructor never signals a stale pid.
    host_.reset();
    hostPid_ = -1;
    lock_ = {};
  }

  std::timed_mutex mutex_;
  const std::string dir_;
  const TBridgeLog log_;
  std::unique_ptr<THost> host_;
  TPrefixLock lock_;  // held while host_ runs
  std::atomic<pid_t> hostPid_{-1};
  bool midCall_ = false;
  std::optional<TClock::time_point> retryAt_;
  std::optional<TClock::time_point> lastRefusal_;
};

TBridge& Bridge() {
  // A function-local static: built once, on first use, even when calls come from several threads,
  // and destroyed when the library unloads, which runs ~TBridge.
  static TBridge bridge;
  return bridge;
}

}  // namespace

std::uint32_t Forward(const TFunctionLayout& function, std::span<const std::uint32_t> slots,
                      std::span<const TArgBuffer> buffers, std::uint32_t failure) {
  try {
    return Bridge().Forward(function, slots, buffers, failure);
  } catch (...) {
    // Only the first use, which makes the bridge, can throw: there is nothing to log to.
    return failure;
  }
}

}  // namespace bridge
