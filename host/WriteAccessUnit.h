#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether the account that runs the program may write what the program keeps beside
// itself. A login outside the installation's group otherwise starts a program whose
// card requests fail with nothing saying why: the log is among what it cannot write.

// A file the program keeps in its folder.
struct TKeptFile {
  std::string Name;  // in the folder, e.g. "Option.ini"
  // Whether the program makes it when it is not there (Option.ini, the log);
  // Client.mdb it never makes, and a missing one is the record store's to report.
  bool MadeHere = true;
};

// Something the running account cannot write.
struct TUnwritable {
  std::string Name;      // a file of the folder; empty for the folder itself
  bool Missing = false;  // not there, and the folder cannot take it
  std::string Reason;    // the system's, e.g. "Permission denied"
};

// Checks `folder` (with its trailing "/") and then each file, with the account's
// effective rights and without writing anything. The folder must take new files:
// the log of a new day, SQLite's journal beside Client.mdb, an atomic save.
std::vector<TUnwritable> FindUnwritable(const std::string& folder,
                                        const std::vector<TKeptFile>& files);

// The name of the account the program runs as, or its number.
std::string AccountName();

// What standard error says, one line each (English, UTF-8).
std::vector<std::string> UnwritableReport(const std::string& folder, const std::string& account,
                                          const std::vector<TUnwritable>& unwritable);
// What the message box says (Chinese, UTF-8).
std::string UnwritableMessage(const std::string& folder, const std::string& account,
                              const std::vector<TUnwritable>& unwritable);
