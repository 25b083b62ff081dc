#include "encoders/bridge/EncoderBridge.h"

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "encoders/bridge/BridgeLog.h"
#include "encoders/bridge/BridgeProtocol.h"
#include "encoders/bridge/HostProcess.h"
#include "encoders/bridge/WinePrefix.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;

// How long the program's end waits for a call still running in another thread.
constexpr auto kCallerWait = 2s;

// The folder of this library, with its "/": in an installation, the program's.
std::string OwnDir() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&Forward), &info) == 0 || info.dli_fname == nullptr)
    return "./";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

class TBridge {
 public:
  TBridge() : dir_(OwnDir()), log_(dir_ + kLogFile) {}

  ~TBridge() {
    // A call still running in another thread must not keep the program from ending:
    // the host is killed under it, and its call returns the failure.
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(kCallerWait)) {
      if (const pid_t pid = hostPid_.load(); pid > 0)
        ::kill(pid, SIGKILL);
      lock.lock();
    }
    Stop();
  }

  std::uint32_t Forward(const TFunctionLayout& function, std::span<const std::uint32_t> slots,
                        std::span<const TArgBuffer> buffers, std::uint32_t failure) {
    const std::string name = std::string(function.Library) + "." + std::string(function.Name);
    std::lock_guard lock(mutex_);
    if (!host_ && !Start())
      return failure;

    TCall call{std::string(function.Library),
               std::string(function.Name),
               {slots.begin(), slots.end()},
               {}};
    for (const TArgBuffer& buffer : buffers) {
      call.Buffers.push_back(
          {buffer.Slot, buffer.Data == nullptr,
           buffer.Data != nullptr ? std::string(buffer.Data, buffer.Size) : std::string()});
    }
    if (!WriteFrame(host_->ToHost(), EncodeCall(call))) {
      Lost(name + " failed: the encoder host had ended (" + host_->Kill(THost::kEndingGrace) +
           ").");
      return failure;
    }
    std::string body;
    switch (ReadFrame(host_->FromHost(), TClock::now() + host_->Settings().CallTimeout, body)) {
      case TReadStatus::Ok:
        break;
      case TReadStatus::TimedOut:
        host_->Kill();
        Lost(name + " failed: no answer within " +
             std::to_string(host_->Settings().CallTimeout.count()) +
             " s (CallTimeout in EncoderBridge.ini); the encoder host was stopped.");
        return failure;
      case TReadStatus::Ended:
      case TReadStatus::Broken:
        Lost(name + " failed: the encoder host ended during the call (" +
             host_->Kill(THost::kEndingGrace) + ").");
        return failure;
    }
    try {
      if (KindOf(body) == TMessage::Error) {
        log_.Write(name + " failed: " + Explain(DecodeError(body), call.Function, slots.size()));
        return failure;
      }
      const TResult result = DecodeResult(body);
      if (result.Buffers.size() != buffers.size())
        throw EProtocolError("buffers missing from the answer");
      for (std::size_t i = 0; i < buffers.size(); ++i) {
        if (buffers[i].Data != nullptr)
          std::memcpy(buffers[i].Data, result.Buffers[i].data(),
                      std::min(buffers[i].Size, result.Buffers[i].size()));
      }
      return result.Value;
    } catch (const EProtocolError& e) {
      host_->Kill();
      Lost(name + " failed: the encoder host gave an answer that makes no sense (" + e.what() +
           ").");
      return failure;
    }
  }

 private:
  // After a failed call the host is gone; the next call starts a fresh one.
  void Lost(const std::string& text) {
    log_.Write(text + " The next call starts it again.");
    host_.reset();
    hostPid_ = -1;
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
        return "the library has no function " + error.Detail + " (nor " + error.Detail + "@" +
               std::to_string(4 * slots) + ").";
      case THostErrorKind::BadRequest:
        break;
    }
    return "the encoder host refused the call to " + function + " (" + error.Detail + ").";
  }

  bool Start() {
    const TSettings settings = TSettings::Load(dir_);
    if (::access(settings.HostPath().c_str(), R_OK) != 0) {
      log_.Write("Cannot start the encoder host: " + settings.HostPath() +
                 " is missing. Copy the whole bridge folder beside the program.");
      return false;
    }
    const std::optional<std::string> wine = FindProgram(settings.Wine);
    if (!wine) {
      const char* path = std::getenv("PATH");
      log_.Write("Cannot start the encoder host: Wine was not found (Wine=" + settings.Wine +
                 (settings.Wine.find('/') == std::string::npos
                      ? ", searched PATH=" + std::string(path != nullptr ? path : "")
                      : std::string(", no such executable file")) +
                 "). Install Wine (apt-get install wine wine32:i386) or set Wine in "
                 "EncoderBridge.ini to its full path.");
      return false;
    }
    const TWinePrefix prefix(settings, log_, *wine);
    if (!prefix.Make())
      return false;
    prefix.LinkSerialPorts();
    THostStart start = StartHost(prefix, log_);
    if (!start.Host) {
      log_.Write(start.Failure);
      return false;
    }
    host_ = std::move(start.Host);
    hostPid_ = host_->Pid();
    return true;
  }

  // Ends the host and whatever Wine started for it in the prefix.
  void Stop() {
    if (!host_)
      return;
    const TWinePrefix prefix = host_->Prefix();
    host_->End();
    host_.reset();
    hostPid_ = -1;
    prefix.EndAll();
    log_.Write("Encoder host stopped.");
  }

  std::timed_mutex mutex_;
  const std::string dir_;
  const TBridgeLog log_;
  std::unique_ptr<THost> host_;
  std::atomic<pid_t> hostPid_{-1};
};

TBridge& Bridge() {
  static TBridge bridge;
  return bridge;
}

}  // namespace

std::uint32_t Forward(const TFunctionLayout& function, std::span<const std::uint32_t> slots,
                      std::span<const TArgBuffer> buffers, std::uint32_t failure) {
  return Bridge().Forward(function, slots, buffers, failure);
}

}  // namespace bridge
