// doorlock-records: lists the card records the door lock interface keeps in
// Client.mdb, as a table, CSV or JSON. It only reads.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "tools/records/RecordsOptions.h"
#include "tools/records/RecordsOutput.h"
#include "tools/records/RecordsReader.h"

namespace {

// As sysexits.h names them.
enum ExitStatus {
  kSuccess = 0,
  kUsage = 64,
  kDataError = 65,
  kNoInput = 66,
  kIoError = 74,
  kTryAgain = 75,
  kNoPermission = 77,
};

// Unreadable, and any value the switch does not name, falls through to kIoError.
int StatusOf(records::Failure failure) {
  switch (failure) {
    case records::Failure::Missing:
      return kNoInput;
    case records::Failure::NoPermission:
      return kNoPermission;
    case records::Failure::Damaged:
      return kDataError;
    case records::Failure::Busy:
      return kTryAgain;
    case records::Failure::Unreadable:
      break;
  }
  return kIoError;
}

// What the operator can do about it.
const char* Remedy(records::Failure failure) {
  // Only Missing and NoPermission have a hint; main prints the second line only when this returns
  // non-null.
  switch (failure) {
    case records::Failure::Missing:
      return "the door lock interface keeps Client.mdb beside itself; --dir names another folder";
    case records::Failure::NoPermission:
      return "on an installation from the package, members of the group doorlock may read it";
    default:
      return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Detaches the iostreams from C stdio so std::cout buffers on its own.
  std::ios::sync_with_stdio(false);
  records::Options options;
  try {
    // argv[0], the program name, is skipped. A UsageError prints the message and then the whole
    // usage text to stderr.
    options = records::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const records::UsageError& e) {
    std::cerr << "doorlock-records: " << e.what() << "\n\n" << records::UsageText();
    return kUsage;
  }
  if (options.Help) {
    std::cout << records::UsageText() << std::flush;
    // A failed write of the help, for example to a closed pipe, still exits with kIoError.
    return std::cout ? kSuccess : kIoError;
  }

  try {
    // The trailing slash lets "Client.mdb" be appended straight onto the folder.
    const std::string dir =
        options.Dir.empty() ? plat::ExecutableDir() : plat::WithTrailingSlash(options.Dir);
    const std::unique_ptr<records::Writer> writer = records::MakeWriter(options.Output, std::cout);
    records::ReadRecords(dir + "Client.mdb", options.Select, options.LockWait,
                         [&](const records::Record& record) { writer->Add(record); });
    // Skipped when reading throws, so the table writer, which buffers every row until Finish, then
    // prints nothing.
    writer->Finish();
  } catch (const records::ReadError& e) {
    // Writes out the records already produced before the message goes to stderr.
    std::cout.flush();
    std::cerr << "doorlock-records: " << e.what() << "\n";
    if (const char* remedy = Remedy(e.Kind()))
      std::cerr << "doorlock-records: " << remedy << "\n";
    return StatusOf(e.Kind());
  } catch (const std::exception& e) {
    std::cerr << "doorlock-records: " << e.what() << "\n";
    return kIoError;
  }
  // A write error on stdout may only show at this flush, so a full disk or closed pipe still ends
  // in 74.
  if (!std::cout.flush()) {
    std::cerr << "doorlock-records: cannot write the output\n";
    return kIoError;
  }
  return kSuccess;
}
