/*
 * Turns the command-line arguments into Options in two passes. ParseArguments first sorts each
 * argument into a flag, a named value or an error, storing values in a map, so a repeated option
 * keeps its last value. Only then are the values checked, in a fixed order. Times, the limit and
 * the lock wait each have their own parser, which throws UsageError naming the option. UsageText
 * holds the help that main prints for -h and after any usage error.
 */
#include "tools/records/RecordsOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/Errors.h"
#include "platform/TextCodec.h"

namespace records {
namespace {

// Beyond this a wait no longer fits the millisecond arithmetic comfortably.
constexpr double kMaxWaitSeconds = 1'000'000;

// "yyyy-MM-dd hh:mm:ss" as the interface reads times, and with the "T" of ISO 8601,
// so that a time copied from the CSV or JSON output is taken as it stands.
plat::TDateTime ParseTime(const std::string& option, std::string text) {
  // Index 10 is just past "yyyy-MM-dd", so a "T" there is swapped for the blank that StrToDateTime
  // reads.
  if (text.size() > 10 && text[10] == 'T')
    text[10] = ' ';
  try {
    return plat::StrToDateTime(text);
  } catch (const plat::EConvertError&) {
    throw UsageError(option + " needs a date and time as \"yyyy-MM-dd hh:mm:ss\", not '" + text +
                     "'");
  }
}

std::int64_t ParseLimit(const std::string& text) {
  // Digits only and at most 18 of them keep std::stoll from throwing out_of_range, since 18 digits
  // stay below the int64 maximum of about 9.2e18; a value of zero is rejected as well.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoll(text) < 1) {
    throw UsageError("--limit needs a whole number of cards, 1 or more, not '" + text + "'");
  }
  return std::stoll(text);
}

std::chrono::milliseconds ParseWait(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  // On an empty string strtod would convert nothing and leave end at the terminator, which would
  // pass as 0 seconds. The empty check prevents that, and it also short-circuits before the null
  // end is read.
  const double seconds = text.empty() ? -1 : std::strtod(text.c_str(), &end);
  // strtod accepts "inf" and "nan", hence isfinite; errno catches overflow, and *end catches
  // trailing text such as "5s".
  if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kMaxWaitSeconds) {
    throw UsageError("--timeout needs a number of seconds, 0 or more, not '" + text + "'");
  }
  // Rounded up to whole milliseconds: 0.0004 s becomes 1 ms, and the cap of 1e6 s gives at most
  // 1e9 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

// These options take their value either as --name=value or from the next argument.
bool TakesValue(const std::string& name) {
  return name == "--dir" || name == "--room" || name == "--from" || name == "--to" ||
         name == "--limit" || name == "--timeout";
}

}  // namespace

Options ParseArguments(const std::vector<std::string>& args) {
  Options options;
  std::map<std::string, std::string> values;
  bool csv = false;
  bool json = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // For an argument that does not start with "--", name is the whole argument, so "-h=x" is
    // reported as an unknown option.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.starts_with("--") ? arg.substr(0, equals) : arg;
    if (arg == "-h" || arg == "--help") {
      options.Help = true;
    } else if (arg == "--csv" || arg == "--json") {
      (arg == "--csv" ? csv : json) = true;
    } else if (name == "--csv" || name == "--json" || name == "--help") {
      throw UsageError(name + " takes no value");
    } else if (TakesValue(name)) {
      // The next argument is taken as the value even when it starts with a dash, so "--room --csv"
      // sets the room to "--csv". "--dir=" stores an empty value, which is rejected below.
      if (equals != std::string::npos)
        values[name] = arg.substr(equals + 1);
      else if (i + 1 < args.size())
        values[name] = args[++i];
      else
        throw UsageError(name + " needs a value");
    } else if (arg.starts_with("-")) {
      throw UsageError("unknown option '" + name + "'");
    } else {
      throw UsageError("unexpected argument '" + arg + "'");
    }
  }
  // Once help is asked for, the values are not checked, so "--help --limit x" still shows the
  // help; unknown options have already thrown above.
  if (options.Help)
    return options;
  if (csv && json)
    throw UsageError("--csv and --json cannot both be given");
  options.Output = csv ? Format::Csv : json ? Format::Json : Format::Table;

  if (const auto dir = values.find("--dir"); dir != values.end()) {
    if (dir->second.empty())
      throw UsageError("--dir needs a folder");
    options.Dir = dir->second;
  }
  if (const auto room = values.find("--room"); room != values.end()) {
    // The reader converts the room code to GBK before matching, so the code must be valid UTF-8 to
    // convert.
    if (room->second.empty() || !plat::IsValidUtf8(room->second))
      throw UsageError("--room needs a room code in UTF-8 text");
    options.Select.Room = room->second;
  }
  if (const auto from = values.find("--from"); from != values.end())
    options.Select.From = ParseTime("--from", from->second);
  if (const auto to = values.find("--to"); to != values.end())
    options.Select.To = ParseTime("--to", to->second);
  // Equal times are rejected too, because From is inclusive and To exclusive, so the range would
  // be empty.
  if (options.Select.From && options.Select.To && *options.Select.From >= *options.Select.To)
    throw UsageError("--from must come before --to");
  if (const auto limit = values.find("--limit"); limit != values.end())
    options.Select.Limit = ParseLimit(limit->second);
  if (const auto wait = values.find("--timeout"); wait != values.end())
    options.LockWait = ParseWait(wait->second);
  return options;
}

std::string UsageText() {
  return R"(Usage: doorlock-records [OPTIONS]

Lists the guest cards the door lock interface recorded in Client.mdb, newest
first (the interface records them with SaveDoorlockRecord=1 in Option.ini). It
only reads the file, also while the interface runs.

Options:
  --dir DIR           the folder of Client.mdb (default: the folder of
                      doorlock-records, where the interface keeps it)
  --room CODE         cards whose room code is CODE or ends with it; the code is
                      building, floor and room number joined (01020301), so 0301
                      finds room 0301 on every building and floor
  --from TIME         cards issued at TIME or later
  --to TIME           cards issued before TIME
  --limit N           only the N newest cards
  --csv               CSV in UTF-8, with a header line
  --json              a JSON array, one object per card
  --timeout SECONDS   how long to wait while another program locks the file
                      (default 5)
  -h, --help          show this text

TIME is "yyyy-MM-dd hh:mm:ss" in the front desk's local time; the seconds, or the
whole time of day, may be left out (a date alone is its midnight), and the "T" of
the CSV's times may stand for the blank.

Columns, as the table T_IssueCardRecord names them: OpratingTime (when the card
was issued), CardNo, RoomNo, GuestName, CheckInTime, CheckOutTime,
LastCheckInTime (the start the card carries), IsCopy, RegisterId, CardType.
CSV and JSON give times as "yyyy-MM-ddThh:mm:ss".

Exit status:
  0   the cards were listed (maybe none)
  64  wrong usage
  65  the file is damaged, or holds no card records of the interface
  66  there is no Client.mdb in the folder
  74  the file could not be read, or the output not written
  75  another program holds the file locked, or it changed while it was read:
      try again
  77  no permission to read the file

Example:
  doorlock-records --room 0301 --from "2024-05-01 18:00" --to "2024-05-02 08:00"
)";
}

}  // namespace records
