// A stand-in for Wine and encoder-host.exe: a Linux program that speaks the bridge's
// protocol, so that what the bridge itself does (framing, answers, time limits, a host
// that dies or talks nonsense, restarts) is tested on every machine, also where Wine
// cannot run. Named through the Wine setting; a link to it named "wineserver" beside
// it stands in for Wine's server.
//
//   wine HOST DLL-FOLDER    serves calls as encoder-host.exe does
//   wine --version          "wine-stand-in"; with a file version-hangs beside the
//                           stand-in, nothing, and it keeps its output open for minutes
//   wine wineboot ...       makes $WINEPREFIX/system.reg
//   wine reg import FILE    takes the serial ports of FILE into system.reg, as Wine's
//                           registry file holds them
//   wineserver -k | -w      nothing
//
// Every run appends its arguments to $WINEPREFIX/stand-in.log. As the host, files in
// the DLL folder say how to behave:
//   starts.txt      a line "start <pid>" is appended at each start
//   start-ms.txt    wait so many milliseconds before the greeting
//   exit-at-start   end with this exit status before the greeting
//   hello.bin       sent in place of the greeting
//   sleep-ms.txt    wait so many milliseconds before each answer
//   exit-on-call    end with this exit status when a call arrives
//   answer.bin      sent in place of each answer
// Otherwise a call is written to calls.txt ("IC32.GuestCard 00000007 * | 4B50..."), and
// answered with the sum of its value slots plus one and every buffer reversed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "encoders/bridge/BridgeProtocol.h"
#include "encoders/bridge/HostProcess.h"
#include "tests/support/Text.h"

namespace {

std::string folder;

std::string Read(const std::string& name) {
  std::ifstream in(folder + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Exists(const std::string& name) {
  return ::access((folder + name).c_str(), F_OK) == 0;
}

void Append(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app | std::ios::binary) << line << "\n";
}

void SleepFor(const std::string& name) {
  if (Exists(name))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(Read(name).c_str())));
}

std::string Answer(const bridge::TCall& call) {
  std::string line = call.Library + "." + call.Function;
  bridge::TResult result;
  result.Value = 1;
  for (std::size_t slot = 0; slot < call.Slots.size(); ++slot) {
    const auto buffer = std::find_if(call.Buffers.begin(), call.Buffers.end(),
                                     [&](const bridge::TBuffer& b) { return b.Slot == slot; });
    char text[16];
    std::snprintf(text, sizeof text, " %08X", call.Slots[slot]);
    line += buffer == call.Buffers.end() ? text : buffer->Null ? " null" : " *";
    if (buffer == call.Buffers.end())
      result.Value += call.Slots[slot];
  }
  for (const bridge::TBuffer& buffer : call.Buffers) {
    if (!buffer.Null)
      line += " | " + testing_support::Hex(buffer.Bytes);
    result.Buffers.emplace_back(buffer.Bytes.rbegin(), buffer.Bytes.rend());
  }
  Append(folder + "calls.txt", line);
  return bridge::EncodeResult(result);
}

// The ports key of `file` (REGEDIT4: "COM1"="/dev/ttyUSB0" sets, "COM1"=- removes)
// over those system.reg holds.
int ImportPorts(const std::string& prefix, const std::string& file) {
  std::map<std::string, std::string> ports;
  const auto take = [&](const std::string& path, bool removals) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      const std::size_t equals = line.find("\"=");
      if (line.rfind("\"COM", 0) != 0 || equals == std::string::npos)
        continue;
      const std::string name = line.substr(0, equals + 1);
      const std::string value = line.substr(equals + 2);
      if (value == "-" && removals)
        ports.erase(name);
      else
        ports[name] = value;
    }
  };
  const std::string registry = prefix + "/system.reg";
  take(registry, false);
  take(file, true);
  std::ofstream out(registry);
  out << "WINE REGISTRY Version 2\n\n[Software\\\\Wine\\\\Ports] 1\n#time=1\n";
  for (const auto& [name, value] : ports)
    out << name << "=" << value << "\n";
  return out ? 0 : 1;
}

int Serve() {
  Append(folder + "starts.txt", "start " + std::to_string(::getpid()));
  SleepFor("start-ms.txt");
  if (Exists("exit-at-start"))
    return std::atoi(Read("exit-at-start").c_str());
  if (!bridge::WriteFrame(1, Exists("hello.bin")
                                 ? Read("hello.bin")
                                 : bridge::EncodeHello({bridge::kProtocolVersion, "stand-in"})))
    return 1;
  for (;;) {
    std::string body;
    const bridge::TReadStatus read = bridge::ReadFrame(0, bridge::TClock::time_point::max(), body);
    if (read == bridge::TReadStatus::Ended)
      return 0;
    if (read != bridge::TReadStatus::Ok)
      return 1;
    if (Exists("exit-on-call"))
      return std::atoi(Read("exit-on-call").c_str());
    SleepFor("sleep-ms.txt");
    if (!bridge::WriteFrame(
            1, Exists("answer.bin") ? Read("answer.bin") : Answer(bridge::DecodeCall(body))))
      return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* prefix = std::getenv("WINEPREFIX");
  std::string args = argv[0];
  for (int i = 1; i < argc; ++i)
    args += std::string(" ") + argv[i];
  if (prefix != nullptr)
    Append(std::string(prefix) + "/stand-in.log", args);
  const std::string self = argv[0];
  if (self.size() >= 10 && self.compare(self.size() - 10, 10, "wineserver") == 0)
    return 0;
  if (argc == 2 && std::string(argv[1]) == "--version") {
    if (::access((self.substr(0, self.rfind('/') + 1) + "version-hangs").c_str(), F_OK) == 0)
      std::this_thread::sleep_for(std::chrono::minutes(5));
    std::puts("wine-stand-in");
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "wineboot") {
    if (prefix == nullptr)
      return 2;
    std::ofstream(std::string(prefix) + "/system.reg") << "WINE REGISTRY Version 2\n";
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "reg" && std::string(argv[2]) == "import")
    return prefix != nullptr ? ImportPorts(prefix, argv[3]) : 2;
  if (argc != 3)
    return 2;
  folder = std::string(argv[2]) + "/";
  return Serve();
}
