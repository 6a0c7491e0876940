// The command line of lingchuan-cli: what to do, with which profile, choices and files.
#pragma once

#include "convert_thread.h"
#include "profile_catalog.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

enum class TCliCommand { ccUsage, ccHelp, ccList, ccInfo, ccConvert };

// A command line that cannot be carried out as written (exit status 2).
class EUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TCliOptions {
  TCliCommand Command = TCliCommand::ccUsage;
  int Category = -1; // -p C.P, checked against the catalog
  int Profile = -1;
  std::string OutputFolder; // empty: the current folder
  // Item texts by TChoiceList; nullopt takes the profile's default.
  std::array<std::optional<std::string>, ChoiceListCount> Choices;
  int Jobs = 1;
  TThreadPriority Priority = tpNormal;
  bool Overwrite = false;
  bool Verbose = false;
  bool Recursive = false; // a folder's subfolders too, into the same subfolders of the output
  bool KeepDates = false; // outputs take their inputs' modification times
  bool NoResume = false;  // a stopped conversion's ".part" is not continued: converted anew
  bool Json = false;      // JSON records on standard output instead of text
  std::vector<std::string> ExtraOptions; // NAME=VALUE lines for the output's option text
  std::vector<std::string> Files;        // inputs (files or folders), or the one file of --info
  std::optional<std::string> FilesFrom;  // a list of more inputs, "-" for standard input
};

// The paths of a --files-from list: one a line, after the FILE arguments. Line ends may be CR
// LF; blank lines (nothing, or only spaces and tabs) are skipped; other lines are taken as
// they stand. A list holding a NUL character is one of find -print0: a name before each NUL
// (empty ones skipped), line breaks belonging to the names.
std::vector<std::string> ParseFileList(const std::string &AText);

// Reads the arguments after the program name. Raises EUsageError with a one-line reason.
TCliOptions ParseCommandLine(const std::vector<std::string> &AArgs);

// The selection of the six lists for AOptions' choices on AProfile: each given text must be an
// item of that profile's list (EUsageError naming the list's items otherwise).
std::array<int, ChoiceListCount> ResolveChoices(const TCliOptions &AOptions,
                                                const TProfile &AProfile);

// The option that sets a list ("--resolution").
std::string ChoiceOptionName(TChoiceList AList);

// The help page of --help.
std::string UsageText();
