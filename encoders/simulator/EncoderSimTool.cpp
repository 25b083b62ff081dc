// encoder-sim: looks at and changes the simulated encoder that the simulated
// libraries drive.
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "encoders/simulator/SimEncoder.h"
#include "platform/StrUtils.h"

namespace {

// Exit codes: kFailed when loading or saving the state throws, kUsage for a command line that is
// refused.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Printed after the message of every refused command line, and alone, with exit code 0, for --help
// or -h.
constexpr const char* kUsageText =
    "usage: encoder-sim [--dir DIR] VERB [ARGUMENTS]\n"
    "\n"
    "Looks at and changes the simulated card encoder kept in DIR/EncoderSim.ini.\n"
    "DIR defaults to $ENCODER_SIM_DIR, or else to the directory of encoder-sim.\n"
    "\n"
    "verbs:\n"
    "  status                  print the state as key=value lines\n"
    "  insert [--serial N]     put a blank card on the encoder (N: decimal or 0x hex)\n"
    "  remove                  take the card off the encoder\n"
    "  connect                 attach the encoder\n"
    "  disconnect              detach the encoder (an open IC port is lost)\n"
    "  fail FUNCTION CODE      make FUNCTION return CODE until CODE 0 clears it\n"
    "  reset                   a connected encoder, one blank card, no failures\n"
    "\n"
    "FUNCTION: IC32.OpenPort IC32.ClosePort IC32.GuestCard IC32.ReturnCardNo\n"
    "          IC32.CardClear RFL32.OpenPort RFL32.Buzzer RFL32.RoomCard\n"
    "          RFL32.LogoutCard Project2.ReadCardData; the library may be left out,\n"
    "          and OpenPort alone names both OpenPort functions.\n";

// Prints the error and then the whole usage text to the error stream; it returns kUsage so that
// callers can end with `return Usage(...)`.
int Usage(const std::string& error) {
  std::cerr << "encoder-sim: " << error << "\n\n" << kUsageText;
  return kUsage;
}

// Decimal, or hexadecimal after "0x" or "$", from 0 to 4294967295.
std::optional<std::uint32_t> ParseSerial(const std::string& text) {
  std::uint32_t serial = 0;
  if (!plat::TryStrToUInt32(text, serial))
    return std::nullopt;
  return serial;
}

// The functions a name given to `fail` stands for.
std::vector<std::string> FunctionsNamed(const std::string& name) {
  // Matches the full name or the part after its first dot, so "OpenPort" yields both IC32.OpenPort
  // and RFL32.OpenPort while "IC32.OpenPort" yields one; an empty result means no such function.
  std::vector<std::string> found;
  for (const std::string_view function : sim::kFunctions) {
    const std::string_view bare = function.substr(function.find('.') + 1);
    if (name == function || name == bare)
      found.emplace_back(function);
  }
  return found;
}

// Dir stays empty unless --dir was given; main then puts the default in its place.
struct TCommand {
  std::string Dir;
  std::vector<std::string> Words;  // the verb and its arguments
};

// Every argument is checked before the state file is opened, so a refused command leaves the file
// as it was; Words is never empty here, since main refuses a command line without a verb.
int Run(const TCommand& command) {
  const std::string& verb = command.Words[0];
  const std::size_t arguments = command.Words.size() - 1;
  std::optional<std::uint32_t> serial;
  std::vector<std::string> functions;
  std::int32_t code = 0;

  if (verb == "status" || verb == "remove" || verb == "connect" || verb == "disconnect" ||
      verb == "reset") {
    if (arguments != 0)
      return Usage(verb + " takes no arguments");
  } else if (verb == "insert") {
    // --serial is taken only as the two words after insert; "insert --serial" alone has one
    // argument and is refused.
    if (arguments == 2 && command.Words[1] == "--serial") {
      serial = ParseSerial(command.Words[2]);
      if (!serial)
        return Usage("not a serial number: " + command.Words[2]);
    } else if (arguments != 0) {
      return Usage("insert takes only --serial N");
    }
  } else if (verb == "fail") {
    if (arguments != 2)
      return Usage("fail takes FUNCTION and CODE");
    functions = FunctionsNamed(command.Words[1]);
    if (functions.empty())
      return Usage("no such function: " + command.Words[1]);
    if (!plat::TryStrToInt(command.Words[2], code)) {
      return Usage("not a 32-bit code: " + command.Words[2]);
    }
    // A code must fit the function's return type: "fail RoomCard 40000" is refused, since 40000 is
    // above 32767, while "fail OpenPort 40000" is accepted because neither OpenPort returns 16
    // bits.
    for (const std::string& function : functions) {
      if (sim::Is16Bit(function) && (code < INT16_MIN || code > INT16_MAX)) {
        return Usage(function + " returns 16 bits: " + command.Words[2] + " does not fit");
      }
    }
  } else {
    return Usage("unknown verb: " + verb);
  }

  // The state is loaded for every verb; status returns before Save, so it never writes the file.
  const sim::TStateFile file(command.Dir);
  sim::TState state = file.Load();
  if (verb == "status") {
    std::cout << sim::StatusText(state) << std::flush;
    return 0;
  }
  if (verb == "insert") {
    state.PutBlankCard(serial.value_or(sim::kDefaultSerial));
  } else if (verb == "remove") {
    // A fresh card with Kind None, so no field of the card that was taken off stays behind.
    state.Card = sim::TCard();
    state.Card.Kind = sim::TCardKind::None;
  } else if (verb == "connect") {
    state.Connected = true;
  } else if (verb == "disconnect") {
    // The IC32 handle is zeroed too, so an IC port that was open is gone after disconnect.
    state.Connected = false;
    state.IC32Handle = 0;
  } else if (verb == "fail") {
    // Code 0 is stored as it is; Save writes 0 and Load drops zeros, which is how 0 clears a
    // failure.
    for (const std::string& function : functions)
      state.Failures[function] = code;
  } else if (verb == "reset") {
    state = sim::TState();
  }
  file.Save(state);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TCommand command;
  // Options and words may come in any order; with several --dir the last one wins, and --help
  // stops parsing where it stands.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::cout << kUsageText;
      return 0;
    }
    if (word == "--dir") {
      if (i + 1 >= argc)
        return Usage("--dir needs a directory");
      command.Dir = argv[++i];
    } else {
      command.Words.push_back(word);
    }
  }
  if (command.Words.empty())
    return Usage("no verb given");
  try {
    // Inside the try because the default directory and Run may both throw; any exception becomes a
    // message and kFailed.
    command.Dir = command.Dir.empty() ? sim::DefaultDir() : sim::WithSlash(command.Dir);
    return Run(command);
  } catch (const std::exception& e) {
    std::cerr << "encoder-sim: " << e.what() << "\n";
    return kFailed;
  }
}
