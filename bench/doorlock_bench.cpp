// Measures the request path of the door lock interface against a minimal server of
// the same protocol, and prints one Markdown report with PASS/FAIL per target.

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BaselineServer.h"
#include "bench/BenchEnvironment.h"
#include "bench/LoadGenerator.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockMessageUnit.h"
#include "host/DoorlockServerUnit.h"
#include "host/LogFileUnit.h"
#include "host/OptionUnit.h"
#include "host/SysOptionUnit.h"
#include "platform/DateTime.h"
#include "platform/TextCodec.h"
#include "platform/XmlReader.h"
#include "records/DoorlockRecordManagerUnit.h"
#include "records/SqliteDatabase.h"
#include "tests/support/ClientDatabase.h"
#include "tests/support/LogText.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace bench;
using testing_support::WaitUntil;
using Clock = std::chrono::steady_clock;

// Defaults for a full run. Each can be changed on the command line except GrowthRooms, which is
// always the whole hotel.
struct TSettings {
  int Rounds = 5;
  double Seconds = 2.0;
  int IdleConnections = 1000;
  int GrowthRooms = kHotelRooms;
  int GrowthRecords = 1000000;
  int ProfileCalls = 200;
};

const char* kUsage =
    "usage: doorlock_bench [--rounds N] [--seconds S] [--idle N] [--records N] [--calls N]\n"
    "  --rounds   rounds per figure, the median is reported (5)\n"
    "  --seconds  length of one load round (2)\n"
    "  --idle     idle connections for the memory figure (1000)\n"
    "  --records  T_IssueCardRecord rows for the growth figure (1000000)\n"
    "  --calls    calls per timed piece of the profile (200)\n";

// Every option takes a value, so an option given last without one prints the usage and exits with
// status 2, as an unknown option does. A value that is not a number makes std::stoi or std::stod
// throw.
TSettings ParseSettings(int argc, char** argv) {
  TSettings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      std::exit(2);
    }
    const std::string value = argv[++i];
    if (name == "--rounds") {
      settings.Rounds = std::stoi(value);
    } else if (name == "--seconds") {
      settings.Seconds = std::stod(value);
    } else if (name == "--idle") {
      settings.IdleConnections = std::stoi(value);
    } else if (name == "--records") {
      settings.GrowthRecords = std::stoi(value);
    } else if (name == "--calls") {
      settings.ProfileCalls = std::stoi(value);
    } else {
      std::cerr << kUsage;
      std::exit(2);
    }
  }
  // Rejects zero or negative rounds, seconds, idle connections and profile calls.
  if (settings.Rounds < 1 || settings.Seconds <= 0 || settings.IdleConnections < 1 ||
      settings.ProfileCalls < 1) {
    std::cerr << kUsage;
    std::exit(2);
  }
  return settings;
}

// Both ends of every connection live in this process.
void RaiseFileLimit() {
  // Raises the soft descriptor limit to the hard limit. With the default 1,000 idle connections,
  // both client and server ends count against this one process.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string FirstLineStartingWith(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Matches the prefix only at the start of the line.
    if (line.rfind(prefix, 0) == 0)
      return line;
  }
  return {};
}

std::string MachineLine() {
  std::string cpu = FirstLineStartingWith("/proc/cpuinfo", "model name");
  const std::size_t colon = cpu.find(':');
  // Keeps the text after ": ". A file with no model-name line gives "unknown CPU".
  cpu = colon == std::string::npos ? "unknown CPU" : cpu.substr(colon + 2);
  utsname name{};
  ::uname(&name);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::ostringstream line;
  line << std::thread::hardware_concurrency() << " cores (" << cpu << "), Linux " << name.release
       << "; load average at start: " << load.substr(0, load.find(' ', load.find(' ') + 1));
  return line.str();
}

long StatusKiB(const char* key) {
  const std::string line = FirstLineStartingWith("/proc/self/status", key);
  // atol skips the spaces after the key and stops at " kB". A line of "VmRSS:    20480 kB" gives
  // 20480. A missing key gives -1.
  return line.empty() ? -1 : std::atol(line.c_str() + std::strlen(key));
}

int ThreadCount() {
  int count = 0;
  // Each entry of /proc/self/task is one thread of this process.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// ---- Memory -------------------------------------------------------------------

struct TMemoryFigure {
  long BeforeKiB = 0, WithKiB = 0;
  int Connections = 0;
  // With 1,000 connections, 20,000 KiB before and 52,000 KiB with them gives 32 KiB per
  // connection.
  double PerConnectionKiB() const {
    return Connections > 0 ? static_cast<double>(WithKiB - BeforeKiB) / Connections : 0;
  }
};

// How long the server may take to start or end the idle connections' threads.
constexpr std::chrono::seconds kSettleWait{60};

// Measured once, before any load: glibc keeps the stacks of ended threads for
// reuse, so a repeat would find them already resident and report too little.
TMemoryFigure MeasureIdleConnections(int port, int count) {
  TMemoryFigure figure;
  const int threadsBefore = ThreadCount();
  figure.BeforeKiB = StatusKiB("VmRSS:");
  {
    TIdleClients idle(port, count);
    // Waits until the process has at least one more thread per idle connection before it reads the
    // resident size.
    if (!WaitUntil([&] { return ThreadCount() >= threadsBefore + count; }, kSettleWait))
      throw std::runtime_error("the server did not take every idle connection");
    figure.WithKiB = StatusKiB("VmRSS:");
    figure.Connections = count;
  }
  // After the sockets close, waits for the thread count to fall back, so later measurements do not
  // run beside those threads. A timeout here is ignored.
  WaitUntil([&] { return ThreadCount() <= threadsBefore; }, kSettleWait);
  return figure;
}

// ---- Profile of one "IssueCard" -----------------------------------------------

class TDiscardConnection : public TConnection {
 public:
  // Drops the response, so the profile times the handler without any network write.
  void Write(std::string_view) override {}
};

// One timed operation. CallsPerRequest tells how often one whole IssueCard runs it, and the report
// multiplies the per-call median by it.
struct TPiece {
  TPiece() = default;
  TPiece(std::string name, double callsPerRequest, std::function<void()> call)
      : Name(std::move(name)), CallsPerRequest(callsPerRequest), Call(std::move(call)) {}

  std::string Name;
  double CallsPerRequest = 0;
  std::function<void()> Call;
  std::vector<double> MicrosPerCall;
};

double MicrosOf(const std::function<void()>& call) {
  const auto begin = Clock::now();
  call();
  const std::chrono::duration<double, std::micro> took = Clock::now() - begin;
  return took.count();
}

// Log lines written by one whole request: the request's own text follows the first
// line's stamp on lines of its own, so only stamped lines count.
int StampedLines(const std::string& text) {
  const std::vector<std::string> lines = testing_support::LogLines(text);
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return testing_support::HasStamp(line);
  }));
}

// `calls` timed calls of each piece, the pieces taking turns call by call, so that a
// slow spell of the shared disk falls on all of them alike; the first call of each
// is not timed (caches, lazily built tables).
void TakeTurns(const std::vector<TPiece*>& pieces, int calls) {
  // The first call of each piece is made here, untimed, and room for the timed calls is reserved
  // before timing begins.
  for (TPiece* piece : pieces) {
    piece->Call();
    piece->MicrosPerCall.reserve(static_cast<std::size_t>(calls));
  }
  for (int i = 0; i < calls; ++i) {
    for (TPiece* piece : pieces)
      piece->MicrosPerCall.push_back(MicrosOf(piece->Call));
  }
}

struct TProfile {
  TPiece Whole;
  std::vector<TPiece> Pieces;  // the parts of Whole, in the order it runs them
  TPiece CopyLookup;           // what a copy does in place of the room update
  // Throws logic_error when no piece has that name.
  const TPiece& Piece(const std::string& name) const {
    for (const TPiece& piece : Pieces) {
      if (piece.Name == name)
        return piece;
    }
    throw std::logic_error("no piece " + name);
  }
};

const std::string kSavePiece = "Option.ini save (fsync + rename)";

// The pieces and the whole request, taking turns.
TProfile ProfileIssueCard(int calls) {
  const std::string framed = IssueCardRequest(0, false);
  // Drops the trailing 0x00 byte, because the handler is given the bytes without the frame's end.
  const std::string bytes = framed.substr(0, framed.size() - 1);
  // Decoded once here, so the XML piece times parsing without decoding.
  const std::string text = DecodeRequest(bytes);
  TDoorlockRecordManager& store = *DoorlockRecordManager;
  const std::string roomCode = RoomOf(0).Code();
  const std::string guest = plat::Utf8ToGbk("张伟");
  const TResponse response{"", "200", plat::Utf8ToGbk("发卡成功"), 1234567};
  auto connection = std::make_shared<TDiscardConnection>();

  TProfile profile;
  // Captures the connection by shared pointer, so the connection lives as long as the piece.
  profile.Whole = {"whole request, decoding included", 1, [bytes, connection] {
                     TDoorlockMessageHandler handler;
                     handler.HandleMessage(*connection, DecodeRequest(bytes));
                   }};
  profile.Whole.Call();  // adds the room, so that every timed call finds it
  // Reads the log size before a second whole request and then only the bytes appended after it.
  // The stamped lines in that part give the log piece its calls per request.
  const std::uintmax_t logBefore = std::filesystem::file_size(LogFile->FileName);
  profile.Whole.Call();
  const int logLines = StampedLines(testing_support::ReadFile(LogFile->FileName, logBefore));

  profile.Pieces = {
      {"UTF-8 decoding to GBK", 1,
       [bytes] {
         // Each result is stored into a volatile, so the compiler cannot drop a call whose value
         // is unused.
         volatile std::size_t size = DecodeRequest(bytes).size();
         (void)size;
       }},
      {"XML parse, fields and dates", 1,
       [text] {
         plat::TXmlDocument document;
         document.Parse(text);
         const plat::TXmlElement root = document.Root();
         volatile bool issue = RequestType(root.Attribute("type")) == "IssueCard";
         namespace F = IssueCardField;
         std::string fields;
         for (std::size_t i = F::RegisterId; i <= F::GuestName; ++i)
           fields += root.Child(i).Text();
         volatile double in =
             RequestDateTime(root.Child(F::CheckInDate).Text(), root.Child(F::CheckInTime).Text());
         volatile double out = RequestDateTime(root.Child(F::CheckOutDate).Text(),
                                               root.Child(F::CheckOutTime).Text());
         volatile bool copy = RequestBoolean(root.Child(F::IsCopy).Text());
         (void)issue, (void)in, (void)out, (void)copy;
       }},
      {"log line (open, append, close)", static_cast<double>(logLines),
       [] { WriteLog("Card written: 1234567"); }},
      {kSavePiece, 1, [] { Option->Save(); }},
      {"T_Room update", 1,
       [&store, roomCode] { store.UpdateLastCheckInTime(roomCode, plat::Now()); }},
      {"T_IssueCardRecord insert", 1,
       [&store, roomCode, guest] {
         const plat::TDateTime now = plat::Now();
         store.AddIssueCardRecord("R100000", "1234567", roomCode, 1, now, now, now + 1, false,
                                  guest, now);
       }},
      {"response framing", 1,
       [response] {
         volatile std::size_t size = FrameResponse(response).size();
         (void)size;
       }},
  };
  // Calls per request is 0 and the lookup is kept out of Pieces, so it adds nothing to the summed
  // pieces. It only takes turns with them.
  profile.CopyLookup = {"T_Room lookup", 0, [&store, roomCode] {
                          volatile double time = store.GetLastCheckInTime(roomCode);
                          (void)time;
                        }};

  // The whole request, the copy lookup and every piece take turns call by call.
  std::vector<TPiece*> all{&profile.Whole, &profile.CopyLookup};
  for (TPiece& piece : profile.Pieces)
    all.push_back(&piece);
  TakeTurns(all, calls);
  return profile;
}

// ---- Whole-file Client.mdb -----------------------------------------------------

// The two writes of a new card's IssueCard (room update, issue record), on one
// connection as the store runs them: with SQLite's write-ahead log left to fill (as
// before), and with the log emptied into the file after each write (as now, so that a
// plain copy of the file is a whole backup). The two take turns call by call.
struct TWholeFileCost {
  TPiece LogOnly, Emptied;
};

TWholeFileCost MeasureWholeFileCost(const TBenchEnvironment& environment, int calls) {
  const auto variant = [&environment](bool empty) {
    const std::string path = environment.File(empty ? "Emptied.mdb" : "LogOnly.mdb");
    testing_support::CreateClientDatabase(path);
    // Held by shared pointer inside the piece's lambda, so the connection lives as long as the
    // piece.
    auto database = std::make_shared<TSqliteDatabase>(path, TSqliteOpen::ReadWrite);
    // Write-ahead log with full synchronous commits. The row for room "0101" gives every timed
    // update a row to change.
    database->Execute(
        "pragma journal_mode=WAL; pragma synchronous=FULL;"
        "insert into T_Room values ('0101', 45413.5)");
    // Counts two calls per request, because one call makes both writes of a new card.
    return TPiece(empty ? "emptied" : "log only", 2, [database, empty] {
      TSqliteStatement(*database, kUpdateRoomTimeSql)
          .BindReal(":LastCheckInTime", plat::Now())
          .BindText(":RoomNo", "0101")
          .Execute();
      // In the emptied variant, a checkpoint follows each of the two writes.
      if (empty)
        database->Checkpoint();
      const plat::TDateTime now = plat::Now();
      TSqliteStatement(*database, kInsertIssueCardRecordSql)
          .BindText(":RegisterId", "R100000")
          .BindText(":CardNo", "1234567")
          .BindText(":RoomNo", "0101")
          .BindInteger(":CardType", 1)
          .BindReal(":LastCheckInTime", now)
          .BindReal(":CheckInTime", now)
          .BindReal(":CheckOutTime", now + 1)
          .BindInteger(":IsCopy", 0)
          .BindText(":GuestName", "G")
          .BindReal(":OpratingTime", now)
          .Execute();
      if (empty)
        database->Checkpoint();
    });
  };
  // Both databases are set up before any timing, and then the two variants alternate.
  TWholeFileCost cost{variant(false), variant(true)};
  TakeTurns({&cost.LogOnly, &cost.Emptied}, calls);
  return cost;
}

// ---- Load ---------------------------------------------------------------------

struct TScenario {
  std::string Name;
  int Port;
  std::vector<std::string> Requests;
  std::string Expect;
};

const std::string kOkCode = "<ResultCode>200</ResultCode>";
// For each client count, every scenario runs a 0.2 s warm-up round first, and then the timed
// rounds alternate the scenarios.
constexpr int kConcurrencies[] = {1, 8, 64};
// Rounds of each scenario at each number of clients.
using TLoadFigures = std::map<std::pair<std::size_t, int>, TFigure>;  // (scenario, clients)

TLoadFigures MeasureLoad(const std::vector<TScenario>& scenarios, const TSettings& settings) {
  TLoadFigures figures;
  for (const int clients : kConcurrencies) {
    std::cerr << "load at " << clients << " clients...\n";
    for (const TScenario& scenario : scenarios)  // warm-up, not counted
      RunRound(scenario.Port, scenario.Requests, clients, 0.2, scenario.Expect);
    // Rounds interleave the paths, so a neighbour's build slows them alike.
    for (int round = 0; round < settings.Rounds; ++round) {
      for (std::size_t s = 0; s < scenarios.size(); ++s) {
        const TScenario& scenario = scenarios[s];
        // operator[] makes the figure on first use, so each key collects settings.Rounds rounds.
        figures[{s, clients}].Add(
            RunRound(scenario.Port, scenario.Requests, clients, settings.Seconds, scenario.Expect));
      }
    }
  }
  return figures;
}

// ---- Growth of the database ---------------------------------------------------

// Rooms the growth rounds issue cards for.
constexpr int kGrowthRooms = 64;

struct TGrowth {
  TFigure Empty, Full;
  double FillSeconds = 0;
  // Empty throughput over full throughput.
  double Ratio() const {
    const double full = Median(Full.Rps);
    return full > 0 ? Median(Empty.Rps) / full : 0;
  }
};

// IssueCard at one client, with the program's record store swapped for an empty
// database and for one filled as years of a busy front desk would leave it.
TGrowth MeasureGrowth(int port, const TBenchEnvironment& environment, const TSettings& settings) {
  std::cerr << "growth: filling " << settings.GrowthRooms << " rooms and " << settings.GrowthRecords
            << " records...\n";
  const std::string emptyPath = environment.File("Empty.mdb");
  const std::string fullPath = environment.File("Full.mdb");
  testing_support::CreateClientDatabase(emptyPath);
  testing_support::CreateClientDatabase(fullPath);
  TGrowth growth;
  const auto fillBegin = Clock::now();
  FillDatabase(fullPath, settings.GrowthRooms, settings.GrowthRecords);
  growth.FillSeconds = std::chrono::duration<double>(Clock::now() - fillBegin).count();
  const auto emptyStore = OpenStore(emptyPath);
  const auto fullStore = OpenStore(fullPath);
  // The server handles requests through the global DoorlockRecordManager. The rounds swap it
  // between the two stores, and it is set back to this pointer when the rounds finish.
  TDoorlockRecordManager* const ownStore = DoorlockRecordManager;
  // The same rooms against both, spread over the hotel; once each first, so that
  // the empty database holds them too and both take the same steps.
  const std::vector<std::string> requests = IssueCardRequests(kGrowthRooms, 157);
  std::cerr << "growth rounds...\n";
  for (TDoorlockRecordManager* store : {emptyStore.get(), fullStore.get()}) {
    DoorlockRecordManager = store;
    // Each store must answer all 64 warm-up requests, or the growth figure is abandoned with an
    // exception.
    if (SendEach(port, requests, kOkCode) != requests.size())
      throw std::runtime_error("growth warm-up: a request was not answered");
  }
  // Empty and full rounds alternate, so a slow spell of the machine falls on both.
  for (int round = 0; round < settings.Rounds; ++round) {
    DoorlockRecordManager = emptyStore.get();
    growth.Empty.Add(RunRound(port, requests, 1, settings.Seconds, kOkCode));
    DoorlockRecordManager = fullStore.get();
    growth.Full.Add(RunRound(port, requests, 1, settings.Seconds, kOkCode));
  }
  DoorlockRecordManager = ownStore;
  return growth;
}

// ---- Report -------------------------------------------------------------------

void ReportLoad(std::ostream& out, const std::vector<TScenario>& scenarios,
                const TLoadFigures& figures) {
  out << "### Request path\n\n"
      << "| Path | Clients | Requests/s | p50 ms | p99 ms | vs baseline | Failed |\n"
      << "|---|---:|---:|---:|---:|---:|---:|\n";
  for (const int clients : kConcurrencies) {
    // Each path's throughput is divided by the baseline server's at the same client count. A
    // baseline median of 0 shows the ratio as 0.
    const double baseRps = Median(figures.at({0, clients}).Rps);
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
      const TFigure& figure = figures.at({s, clients});
      const double rps = Median(figure.Rps);
      out << "| " << scenarios[s].Name << " | " << clients << " | " << Fixed(rps, 0) << " | "
          << Fixed(Median(figure.P50), 3) << " | " << Fixed(Median(figure.P99), 3) << " | "
          << Fixed(baseRps > 0 ? rps / baseRps : 0, 2) << " | " << figure.Failed << " |\n";
    }
  }
}

void ReportGrowth(std::ostream& out, const TGrowth& growth, const TSettings& settings) {
  out << "\n### Growth of the database (IssueCard, 1 client)\n\n"
      << "| Client.mdb | Requests/s | p50 ms | p99 ms | Failed |\n"
      << "|---|---:|---:|---:|---:|\n"
      << "| empty but for the " << kGrowthRooms << " rooms issued | "
      << Fixed(Median(growth.Empty.Rps), 0) << " | " << Fixed(Median(growth.Empty.P50), 3) << " | "
      << Fixed(Median(growth.Empty.P99), 3) << " | " << growth.Empty.Failed << " |\n"
      << "| " << settings.GrowthRooms << " rooms, " << settings.GrowthRecords << " records | "
      << Fixed(Median(growth.Full.Rps), 0) << " | " << Fixed(Median(growth.Full.P50), 3) << " | "
      << Fixed(Median(growth.Full.P99), 3) << " | " << growth.Full.Failed << " |\n\n"
      << "Growth ratio (empty throughput / full throughput): " << Fixed(growth.Ratio(), 3)
      << ". Filling took " << Fixed(growth.FillSeconds, 1) << " s (one transaction, not timed).\n";
}

void ReportMemory(std::ostream& out, const TMemoryFigure& memory) {
  out << "\n### Memory\n\n"
      << "| Idle connections | VmRSS before KiB | VmRSS with them KiB | KiB per connection |\n"
      << "|---:|---:|---:|---:|\n"
      << "| " << memory.Connections << " | " << memory.BeforeKiB << " | " << memory.WithKiB << " | "
      << Fixed(memory.PerConnectionKiB(), 1) << " |\n\n"
      << "Measured once, before any load.\n";
}

void ReportProfile(std::ostream& out, const TProfile& profile, const TSettings& settings) {
  const double wholeMicros = Median(profile.Whole.MicrosPerCall);
  out << "\n### Profile of one IssueCard (new card, in process, no network)\n\n"
      << "The whole request and each piece alone, taking turns, " << settings.ProfileCalls
      << " calls each.\n\n"
      << "| Piece | Calls per request | µs per call (p50) | µs per call (p99) | µs per request "
         "| Share |\n"
      << "|---|---:|---:|---:|---:|---:|\n";
  double summed = 0;
  for (const TPiece& piece : profile.Pieces) {
    const double perCall = Median(piece.MicrosPerCall);
    // Per-request cost is the per-call median times the calls per request. The share is that cost
    // over the whole request's median. Because medians are not additive, "the rest" can come out
    // negative when the pieces alone sum to more than the whole.
    const double perRequest = perCall * piece.CallsPerRequest;
    summed += perRequest;
    out << "| " << piece.Name << " | " << Fixed(piece.CallsPerRequest, 0) << " | "
        << Fixed(perCall, 1) << " | " << Fixed(Percentile(piece.MicrosPerCall, 0.99), 1) << " | "
        << Fixed(perRequest, 1) << " | " << Fixed(100 * perRequest / wholeMicros, 1) << " % |\n";
  }
  out << "| the rest (whole less the pieces) | | | | " << Fixed(wholeMicros - summed, 1) << " | "
      << Fixed(100 * (wholeMicros - summed) / wholeMicros, 1) << " % |\n"
      << "| **" << profile.Whole.Name << "** | 1 | " << Fixed(wholeMicros, 1) << " | "
      << Fixed(Percentile(profile.Whole.MicrosPerCall, 0.99), 1) << " | " << Fixed(wholeMicros, 1)
      << " | 100 % |\n\n"
      << "A copy looks its room up instead of updating it (T_Room lookup, p50 "
      << Fixed(Median(profile.CopyLookup.MicrosPerCall), 1) << " µs).\n";

  // The save row is taken from the pieces already timed, so this table needs no further calls.
  const TPiece& save = profile.Piece(kSavePiece);
  out << "\n### Durable card counter save\n\n"
      << "| Operation | µs per call (p50) | µs per call (p99) |\n"
      << "|---|---:|---:|\n"
      << "| " << save.Name << " | " << Fixed(Median(save.MicrosPerCall), 1) << " | "
      << Fixed(Percentile(save.MicrosPerCall, 0.99), 1) << " |\n";
}

void ReportWholeFile(std::ostream& out, const TWholeFileCost& wholeFile, const TProfile& profile,
                     const TSettings& settings) {
  const double logOnly = Median(wholeFile.LogOnly.MicrosPerCall);
  const double emptied = Median(wholeFile.Emptied.MicrosPerCall);
  out << "\n### Whole-file Client.mdb: cost per IssueCard\n\n"
      << "The two writes of a new card (room update, issue record) on one connection, "
      << settings.ProfileCalls << " calls each, taking turns.\n\n"
      << "| Client.mdb | µs per IssueCard (p50) | µs per IssueCard (p99) |\n"
      << "|---|---:|---:|\n"
      << "| write-ahead log left to fill (before) | " << Fixed(logOnly, 1) << " | "
      << Fixed(Percentile(wholeFile.LogOnly.MicrosPerCall, 0.99), 1) << " |\n"
      << "| log emptied into the file after each write (now) | " << Fixed(emptied, 1) << " | "
      << Fixed(Percentile(wholeFile.Emptied.MicrosPerCall, 0.99), 1) << " |\n\n"
      << "Cost of a whole file per IssueCard (p50): " << Fixed(emptied - logOnly, 1)
      << " µs, beside " << Fixed(Median(profile.Whole.MicrosPerCall), 1)
      << " µs for the whole request in process (profile above, which includes it).\n";
}

void ReportTargets(std::ostream& out, const TLoadFigures& figures, const TGrowth& growth,
                   const TMemoryFigure& memory) {
  // ReadCard (scenario 1) over the baseline (scenario 0) at 8 clients. A baseline below 1
  // request/s is taken as 1, so the division never fails. For example, 4,000 over 6,000 gives
  // 0.67, which passes.
  const double readRatio =
      Median(figures.at({1, 8}).Rps) / std::max(1.0, Median(figures.at({0, 8}).Rps));
  const double growthRatio = growth.Ratio();
  const auto verdict = [](bool pass) { return pass ? "PASS" : "FAIL"; };
  out << "\n### Targets\n\n"
      << "- " << verdict(readRatio >= 0.5)
      << ": ReadCard at 8 clients, throughput vs baseline >= 0.50: " << Fixed(readRatio, 2) << "\n"
      << "- " << verdict(growthRatio > 0 && growthRatio <= 1.2)
      << ": growth ratio <= 1.20: " << Fixed(growthRatio, 3) << "\n"
      << "- " << verdict(memory.PerConnectionKiB() <= 64)
      << ": resident memory per idle connection <= 64 KiB: " << Fixed(memory.PerConnectionKiB(), 1)
      << " KiB\n";
}

}  // namespace

int main(int argc, char** argv) {
  const TSettings settings = ParseSettings(argc, argv);
  RaiseFileLimit();
  // Taken before any setup or load, so the load average reflects the machine as found.
  const std::string machine = MachineLine();
  std::cerr << "setting up...\n";
  // Built before the server, because the server reads its port from the SysOption this
  // environment's Option.ini sets. Port 0 there means the bound port is known only through
  // BoundPort.
  TBenchEnvironment environment;
  TDoorlockServer server;
  server.SetDefaultPort(SysOption->DoorlockPortNo);
  server.Activate();
  // The baseline server answers every request with one fixed, framed success response, and its
  // throughput is the yardstick for the request path.
  TBaselineServer baseline(
      FrameResponse(TResponse{"", "200", plat::Utf8ToGbk("读卡成功"), 1234567}));

  std::cerr << "memory with " << settings.IdleConnections << " idle connections...\n";
  // Runs first, before the profile or any load.
  const TMemoryFigure memory = MeasureIdleConnections(server.BoundPort(), settings.IdleConnections);
  std::cerr << "profile of one IssueCard...\n";
  const TProfile profile = ProfileIssueCard(settings.ProfileCalls);
  std::cerr << "whole-file Client.mdb...\n";
  const TWholeFileCost wholeFile = MeasureWholeFileCost(environment, settings.ProfileCalls);
  const std::vector<TScenario> scenarios = {
      {"Baseline server", baseline.Port(), {ReadCardRequest()}, kOkCode},
      {"ReadCard", server.BoundPort(), {ReadCardRequest()}, kOkCode},
      {"IssueCard", server.BoundPort(), IssueCardRequests(kHotelRooms, 37), kOkCode},
  };
  const TLoadFigures load = MeasureLoad(scenarios, settings);
  const TGrowth growth = MeasureGrowth(server.BoundPort(), environment, settings);

  // The report is built in memory and printed at once at the end, while progress goes to stderr,
  // so stdout holds only the Markdown.
  std::ostringstream out;
  out << "## Door lock interface benchmark\n\n"
      << "Machine: " << machine << ".\n"
      << "Each figure is the median of " << settings.Rounds << " rounds of " << settings.Seconds
      << " s; the paths' rounds are interleaved, the baseline measured in the same run.\n\n";
  ReportLoad(out, scenarios, load);
  ReportGrowth(out, growth, settings);
  ReportMemory(out, memory);
  ReportProfile(out, profile, settings);
  ReportWholeFile(out, wholeFile, profile, settings);
  ReportTargets(out, load, growth, memory);
  std::cout << out.str() << std::flush;
  return 0;
}
