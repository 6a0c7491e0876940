/*
 * Turns the argument list into TCliOptions in a single pass, then chooses one command from the
 * command flags seen and checks that the combination and the file count fit it. Options that only
 * make sense with -p are noted as they appear, so they can be rejected for other commands.
 * ParseFileList splits a --files-from text into names. ResolveChoices maps the six choice texts
 * onto a profile's item indices, starting from the profile's defaults, and is meant to run after
 * parsing, once the profile from Category and Profile is known. UsageText is the help page and
 * describes these same option names and limits.
 */
#include "cli_options.h"

#include "choice_lists.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace {

// The upper bound for -j. It also appears in the error text and has to match "1 to 64" in
// UsageText.
constexpr int MaxJobs = 64;

// Used both for parsing the six choice options and for naming an option in ResolveChoices' error;
// every TChoiceList value has an entry.
struct TChoiceOption {
  const char *Name;
  TChoiceList List;
};
// In the order of the help page.
constexpr TChoiceOption ChoiceOptions[] = {
    {"--resolution", TChoiceList::clResolution},
    {"--video-bitrate", TChoiceList::clVideoBitrate},
    {"--audio-bitrate", TChoiceList::clAudioBitrate},
    {"--aspect", TChoiceList::clAspect},
    {"--frame-rate", TChoiceList::clFrameRate},
    {"--sample-rate", TChoiceList::clSampleRate},
};

struct TPriorityName {
  const char *Name;
  TThreadPriority Priority;
};
// Matched exactly and case-sensitively, so "Idle" is rejected.
constexpr TPriorityName PriorityNames[] = {
    {"idle", tpIdle}, {"lowest", tpLowest}, {"lower", tpLower}, {"normal", tpNormal}};

std::string Quoted(const std::string &AText) {
  // No escaping is done; a quote inside AText is shown as it is.
  return "'" + AText + "'";
}

// A decimal number of at most 9 digits without sign or blanks; nullopt otherwise.
std::optional<int> SmallNumber(std::string_view AText) {
  // The nine-digit limit keeps n * 10 + digit inside int, since 999999999 is below 2^31 - 1.
  // Signs, blanks and the empty text are rejected.
  if (AText.empty() || AText.size() > 9 ||
      !std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int n = 0;
  for (char c : AText)
    n = n * 10 + (c - '0');
  return n;
}

std::string_view TrimBlanks(std::string_view S) {
  // Only spaces and tabs count as blanks here.
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t'))
    S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t'))
    S.remove_suffix(1);
  return S;
}

void ParseProfile(const std::string &AText, TCliOptions &AOptions) {
  // The text is split at the first dot: "2.10" gives category 2, profile 10, while "2", "2." and
  // "1.2.3" fail, the last because "2.3" is not all digits.
  const size_t dot = AText.find('.');
  const std::optional<int> c =
      dot == std::string::npos ? std::nullopt : SmallNumber(std::string_view(AText).substr(0, dot));
  const std::optional<int> p = dot == std::string::npos
                                   ? std::nullopt
                                   : SmallNumber(std::string_view(AText).substr(dot + 1));
  // The profile is checked against the catalog here, so a bad -p fails during parsing, before any
  // file is looked at.
  if (!c || !p || FindProfile(*c, *p) == nullptr)
    throw EUsageError("unknown profile " + Quoted(AText) +
                      ": give it as C.P from the list of lingchuan-cli --list");
  AOptions.Category = *c;
  AOptions.Profile = *p;
}

} // namespace

std::string ChoiceOptionName(TChoiceList AList) {
  for (const TChoiceOption &o : ChoiceOptions)
    if (o.List == AList)
      return o.Name;
  return {};
}

// Command flags are only recorded inside the loop and the command is chosen afterwards, so the
// order of options does not matter.
TCliOptions ParseCommandLine(const std::vector<std::string> &AArgs) {
  TCliOptions o;
  bool help = false, list = false, info = false, profile = false;
  std::string conversionOption; // the first option that only -p uses
  // Only the first conversion option is kept, and it is the one named in the error when -p is
  // missing.
  const auto conversion = [&](const std::string &AName) {
    if (conversionOption.empty())
      conversionOption = AName;
  };

  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string &arg = AArgs[i];
    // Everything after "--" is a file name, even text such as "-p".
    if (arg == "--") {
      o.Files.insert(o.Files.end(), AArgs.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     AArgs.end());
      break;
    }
    // A lone "-" and any word not starting with '-' are files.
    if (arg.size() < 2 || arg[0] != '-') {
      o.Files.push_back(arg);
      continue;
    }
    // --name=value, --name value, -n value, -nvalue.
    std::string name = arg;
    std::optional<std::string> attached;
    // "--output=dir" splits at the first '=', and "--output" alone takes the next argument. A
    // short option with more text, such as "-odir", gives "-o" with "dir" attached, so "-vx"
    // becomes "-v" with a value, which flag() rejects.
    if (arg.compare(0, 2, "--") == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      attached = arg.substr(2);
    }
    // The next argument is consumed by advancing i, so it is never read as an option itself; "-o
    // --help" takes "--help" as the folder.
    const auto value = [&]() -> std::string {
      if (attached)
        return *attached;
      if (i + 1 >= AArgs.size())
        throw EUsageError("option " + name + " needs a value");
      return AArgs[++i];
    };
    const auto flag = [&] {
      if (attached)
        throw EUsageError("option " + name + " takes no value");
    };

    if (name == "-h" || name == "--help") {
      flag();
      help = true;
    } else if (name == "--list") {
      flag();
      list = true;
    } else if (name == "--info") {
      // The --info file joins Files, so the later one-file check also counts any plain file
      // arguments.
      info = true;
      o.Files.push_back(value());
    } else if (name == "-p" || name == "--profile") {
      // -p may be repeated; each occurrence is validated, and the last one sets Category and
      // Profile.
      profile = true;
      ParseProfile(value(), o);
    } else if (name == "-o" || name == "--output") {
      conversion(name);
      o.OutputFolder = value();
      // An explicitly empty folder such as -o "" is rejected; when -o is left out, OutputFolder
      // keeps its default.
      if (o.OutputFolder.empty())
        throw EUsageError("option " + name + " needs a folder");
    } else if (name == "-j" || name == "--jobs") {
      conversion(name);
      const std::string text = value();
      const std::optional<int> n = SmallNumber(text);
      // For example, "0", "65", "-1" and "4 " all fail, the last because SmallNumber allows no
      // blanks.
      if (!n || *n < 1 || *n > MaxJobs)
        throw EUsageError("option " + name + " takes a number from 1 to " +
                          std::to_string(MaxJobs) + ", not " + Quoted(text));
      o.Jobs = *n;
    } else if (name == "--priority") {
      conversion(name);
      const std::string text = value();
      const auto *found = std::find_if(std::begin(PriorityNames), std::end(PriorityNames),
                                       [&](const TPriorityName &p) { return text == p.Name; });
      if (found == std::end(PriorityNames))
        throw EUsageError("option --priority takes idle, lowest, lower or normal, not " +
                          Quoted(text));
      o.Priority = found->Priority;
    } else if (name == "--overwrite") {
      flag();
      conversion(name);
      o.Overwrite = true;
    } else if (name == "-v" || name == "--verbose") {
      flag();
      o.Verbose = true;
    } else if (name == "-r" || name == "--recursive") {
      flag();
      conversion(name);
      o.Recursive = true;
    } else if (name == "--keep-dates") {
      flag();
      conversion(name);
      o.KeepDates = true;
    } else if (name == "--no-resume") {
      flag();
      conversion(name);
      o.NoResume = true;
    } else if (name == "--json") {
      flag();
      conversion(name);
      o.Json = true;
    } else if (name == "--files-from") {
      conversion(name);
      // Unlike the other options, where a later value overrides an earlier one, a second
      // --files-from is an error.
      if (o.FilesFrom)
        throw EUsageError("option --files-from is given twice");
      o.FilesFrom = value();
      if (o.FilesFrom->empty())
        throw EUsageError("option --files-from needs a file, or - for standard input");
    } else if (name == "-x") {
      conversion(name);
      const std::string text = value();
      const size_t eq = text.find('=');
      // One line of the option text each: a line break would smuggle in another option.
      if (eq == std::string::npos || TrimBlanks(std::string_view(text).substr(0, eq)).empty() ||
          text.find_first_of("\r\n") != std::string::npos)
        throw EUsageError("option -x takes NAME=VALUE, not " + Quoted(text));
      o.ExtraOptions.push_back(text);
    } else {
      // Any name left over is looked up among the choice options. The value is trimmed of blanks,
      // and a repeated option keeps its last value.
      const auto *choice = std::find_if(std::begin(ChoiceOptions), std::end(ChoiceOptions),
                                        [&](const TChoiceOption &c) { return name == c.Name; });
      if (choice == std::end(ChoiceOptions))
        throw EUsageError("unknown option " + Quoted(name) + " (see lingchuan-cli --help)");
      conversion(name);
      o.Choices[ListIndex(choice->List)] = std::string(TrimBlanks(value()));
    }
  }

  // Help returns before every combination check, so "-h -o x" is accepted; errors thrown inside
  // the loop still happen first.
  if (help) {
    o.Command = TCliCommand::ccHelp;
    return o;
  }
  // At most one of the three commands may be given.
  if (int(list) + int(info) + int(profile) > 1)
    throw EUsageError("--list, --info and -p cannot be combined");
  if (list) {
    if (!o.Files.empty())
      throw EUsageError("--list takes no files");
    o.Command = TCliCommand::ccList;
  } else if (info) {
    // Exactly one file: the --info argument plus any plain files must add up to one.
    if (o.Files.size() != 1)
      throw EUsageError("--info takes one file");
    o.Command = TCliCommand::ccInfo;
  } else if (profile) {
    // Either source of names is enough; the --files-from list is not read here.
    if (o.Files.empty() && !o.FilesFrom)
      throw EUsageError("no files to convert");
    o.Command = TCliCommand::ccConvert;
  } else if (!o.Files.empty() || !conversionOption.empty()) {
    throw EUsageError("no profile given: add -p C.P (lingchuan-cli --list shows them)");
  } else {
    o.Command = TCliCommand::ccUsage;
  }
  // This catches conversion options given with --list or --info, for example "--list -o x".
  if (o.Command != TCliCommand::ccConvert && !conversionOption.empty())
    throw EUsageError("option " + conversionOption + " is used with -p only");
  return o;
}

// Two modes are used. With NUL separators, empty fields are skipped and a last name without a
// terminating NUL is kept, with no CR or blank handling. Otherwise one name is read per line, a
// trailing '\r' is dropped, and blank-only lines are skipped, while other names keep their
// surrounding blanks.
std::vector<std::string> ParseFileList(const std::string &AText) {
  std::vector<std::string> files;
  // find -print0 and xargs -0 lists: a NUL after each name, which may hold line breaks.
  if (AText.find('\0') != std::string::npos) {
    size_t start = 0;
    for (size_t end; (end = AText.find('\0', start)) != std::string::npos; start = end + 1)
      if (end > start)
        files.emplace_back(AText, start, end - start);
    if (start < AText.size())
      files.emplace_back(AText, start);
    return files;
  }
  size_t start = 0;
  while (start < AText.size()) {
    size_t end = AText.find('\n', start);
    if (end == std::string::npos)
      end = AText.size();
    std::string_view line(AText.data() + start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!TrimBlanks(line).empty())
      files.emplace_back(line);
    // A last line without '\n' sets end to size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return files;
}

std::array<int, ChoiceListCount> ResolveChoices(const TCliOptions &AOptions,
                                                const TProfile &AProfile) {
  // Starts from the profile's default selection, so an omitted option keeps the profile's default
  // item.
  TChoiceSelection selection = DefaultSelection(AProfile);
  // Lists are checked in AllChoiceLists order, which differs from the help order, and the first
  // unmatched text throws.
  for (TChoiceList list : AllChoiceLists) {
    const std::optional<std::string> &text = AOptions.Choices[ListIndex(list)];
    if (!text)
      continue;
    const std::optional<int> index = FindChoiceItem(AProfile, list, *text);
    if (index) {
      selection[ListIndex(list)] = *index;
      continue;
    }
    std::string items;
    for (std::string_view item : ChoiceItems(AProfile, list))
      items += (items.empty() ? "" : ", ") + std::string(item);
    throw EUsageError(ChoiceOptionName(list) + ": " + Quoted(*text) + " is not in the list of " +
                      std::string(AProfile.Caption) + "; its items are: " + items);
  }
  return selection;
}

std::string UsageText() {
  return R"(Usage: lingchuan-cli --list
       lingchuan-cli -p C.P [options] FILE...
       lingchuan-cli -p C.P [options] [FILE...] --files-from LIST
       lingchuan-cli --info FILE
       lingchuan-cli --help

Converts video and audio files with the converter's output profiles, without a window.

Commands:
  --list               print every profile as C.P<TAB>category<TAB>name, one a line
                       (C is the category, P the profile, both counted from 0)
  -p, --profile C.P    convert each FILE (a file, or a folder: its files) with profile C.P
  --info FILE          print the details of a media file
  -h, --help           show this help

Options of -p:
  -o, --output DIR     output folder (default: the current folder; made when missing)
  --resolution T       the six choices of the profile, each given as the text of an item of
  --video-bitrate T    its list as the window shows it: "640*480", "768 kbps", "128 kbps",
  --audio-bitrate T    "宽屏视频16:9模式", "29.97", "44100". An omitted choice takes the
  --aspect T           profile's default; a text that is not in the profile's list is an
  --frame-rate T       error that names the list's items
  --sample-rate T
  -j, --jobs N         number of files converted at once, 1 to 64 (default 1)
  --priority P         idle, lowest, lower or normal (default normal)
  --overwrite          replace existing output files instead of adding _1, _2 ...
  -x NAME=VALUE        one more conversion option for every output; may be repeated
  --files-from LIST    convert the files and folders named in LIST too, one a line, after the
                       FILE arguments; - reads the list from standard input. LIST may be a
                       pipe or FIFO (<(find ...)); at most 256 MiB. Blank lines are skipped,
                       CR LF line ends are read as LF; a list with NUL characters
                       (find -print0) is read as one name before each NUL
  -r, --recursive      a folder's subfolders too; their outputs go to the same subfolders of
                       DIR, made when their first file starts converting
  --keep-dates         a converted output takes its input's modification time
  --no-resume          convert every file from its beginning; without it, a conversion that
                       was stopped or killed (its NAME.EXT.part left) continues where it ended
  --json               print one JSON object a line on standard output instead of bars and
                       text (see below)
  -v, --verbose        also print the conversion log

Each FILE becomes DIR/NAME.EXT: its name with the profile's extension. A folder given as FILE
adds its files as the window's 添加整个目录 does (hidden ones too, sorted by name); files in it
that are no media file are skipped with a note, not counted as failed. The input itself and
the outputs of other files of the same run are never written over. On a terminal every running
file has a progress bar; otherwise one line per file and second at most. A failed file prints
its reason and leaves no output. An input that ends short of the length it states, by more
than 1 s and more than 5 %, is converted as far as it goes with a warning (status 0). Ctrl+C,
SIGTERM and SIGHUP stop every conversion, closing each file it has started so that it stays
playable, and remove the outputs of files not started.

JSON records (--json), each with "type":
  progress  "file", "output", "percent" (null when the length is unknown), "fps" (null without
            video), "position" (seconds), "size" (bytes); at most one a file and second
  file      one a file at its end: "file", "output" (null when no output is left), "state"
            ("converted", "failed" or "stopped"), "error" (null, or the reason), "warning"
            (null, or what the user should know, as "input ended at 8.0 s of 20.0 s")
  skipped   a file of a folder that is no media file, or a folder without files: "file",
            "error"
  summary   the last record: "converted", "failed", "stopped", "skipped", "warnings"
            (converted files with a warning), "status" (the exit status)
Names are written as JSON strings; a byte of a name that is not valid UTF-8 is written as
\udcXX, XX being the byte in hexadecimal (as Python's "surrogateescape" reads it). Messages
for people still go to standard error.

Exit status: 0 every file converted, 1 some file failed, 2 wrong command line or unusable
output folder, 129 stopped by SIGHUP (the terminal closed), 130 stopped by Ctrl+C (SIGINT),
143 stopped by SIGTERM.

Examples:
  lingchuan-cli -p 0.1 -o ~/videos --resolution "1280*720" trip.avi party.mov
  find ~/camera -name '*.mov' | lingchuan-cli -p 1.1 -o ~/phone --keep-dates --files-from -
  lingchuan-cli -p 2.2 -r -o ~/music-mp3 --json ~/music
)";
}
