/*
 * Writes and reads the saved job list. JobListText writes a header section with the version and
 * the count, one [Job] section per row holding every saved column escaped, and an [End] mark.
 * ParseJobList reads that text line by line and takes a job only once the next section begins and
 * the job passes closeJob's checks; each rejection or mismatch adds a problem text.
 * ReadJobListFile and WriteJobListFile add file access through the whole-file helpers.
 */
#include "job_list_file.h"

#include "whole_file.h"

#include <optional>

namespace {

const char KHeader[] = "; lingchuan-converter job list: rewritten on every change of the list\n";

// The keys a job cannot do without.
constexpr TJobColumn KRequired[] = {TJobColumn::jcInputFile, TJobColumn::jcOutputFile,
                                    TJobColumn::jcCategoryCode, TJobColumn::jcChoiceCode};

// Keeps a value on one line. Backslash and line breaks get letter escapes, and other control
// bytes, such as 0x1B, become "\x1B". Bytes from 0x80 up pass as they are, so UTF-8 text stays
// unchanged.
std::string Escaped(const std::string &AValue) {
  static const char KHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(AValue.size());
  for (const char c : AValue) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (b < 0x20 || b == 0x7F)
      out += std::string("\\x") + KHex[b >> 4] + KHex[b & 15];
    else
      out += c;
  }
  return out;
}

// Both letter cases count, so a hand-edited "\x1b" reads like "\x1B".
int HexDigit(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// The value of an escaped text; nullopt for a broken escape.
std::optional<std::string> Unescaped(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\\') {
      out += AText[i];
      continue;
    }
    // A backslash at the very end of a value is a broken escape.
    if (++i >= AText.size())
      return std::nullopt;
    switch (AText[i]) {
    case '\\':
      out += '\\';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    // Needs two hex digits right after "x". i += 2, together with the loop's ++i, steps past them,
    // so "\x09" gives one tab byte.
    case 'x': {
      const int high = i + 1 < AText.size() ? HexDigit(AText[i + 1]) : -1;
      const int low = i + 2 < AText.size() ? HexDigit(AText[i + 2]) : -1;
      if (high < 0 || low < 0)
        return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
      break;
    }
    default:
      return std::nullopt;
    }
  }
  return out;
}

std::string_view Trimmed(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t'))
    S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t'))
    S.remove_suffix(1);
  return S;
}

std::optional<TJobColumn> ColumnOfKey(std::string_view AKey) {
  for (const TSavedColumn &c : KSavedColumns)
    if (AKey == c.Key)
      return c.Column;
  return std::nullopt;
}

// How a job is called in a problem: its input when it has one.
std::string JobName(const TJobRow &ARow, int ANumber) {
  const std::string &input = ARow[TJobColumn::jcInputFile];
  return "job " + std::to_string(ANumber) + (input.empty() ? std::string() : " (" + input + ")");
}

// A job section being read.
struct TJobSection {
  TJobRow Row;
  bool Broken = false; // a value with a broken escape
};

} // namespace

bool IsSavedColumn(int AColumn) {
  for (const TSavedColumn &c : KSavedColumns)
    if (static_cast<int>(c.Column) == AColumn)
      return true;
  return false;
}

// Example: "holiday/clip.mp4" passes. "/tmp/x" fails on its leading slash, and "a//b", "a/", "./a"
// and "a/../b" fail on an empty, "." or ".." part.
bool ValidOutputPath(std::string_view APath) {
  if (APath.empty() || APath.front() == '/' || APath.find('\0') != std::string_view::npos)
    return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = APath.find('/', start);
    const std::string_view part = APath.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    if (slash == std::string_view::npos)
      return true;
    start = slash + 1;
  }
}

// Count is the number of rows written, and every saved column is written, empty ones too. The
// closing [End] is what lets ParseJobList tell a whole file from a cut one.
QByteArray JobListText(const std::vector<TJobRow> &AJobs) {
  std::string text = KHeader;
  text += "[JobList]\nVersion=" + std::to_string(KJobListVersion) +
          "\nCount=" + std::to_string(AJobs.size()) + "\n";
  for (const TJobRow &row : AJobs) {
    text += "\n[Job]\n";
    for (const TSavedColumn &c : KSavedColumns)
      text += std::string(c.Key) + "=" + Escaped(row[c.Column]) + "\n";
  }
  text += "\n[End]\n";
  return QByteArray::fromStdString(text);
}

TJobListRead ParseJobList(const QByteArray &AText) {
  TJobListRead result;
  result.Found = true;
  std::string_view text(AText.constData(), static_cast<size_t>(AText.size()));
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    text.remove_prefix(3);

  enum class TSection { sNone, sHeader, sJob, sEnd, sOther };
  TSection section = TSection::sNone;
  bool sawHeader = false;
  std::optional<long long> version;
  std::optional<long long> count;
  std::optional<TJobSection> job; // the section being read
  int jobSections = 0;

  // A job section is taken once the next section begins, so that a cut one is never taken.
  const auto closeJob = [&] {
    // Checks run in order: a broken escape first, then the first empty key in KRequired order,
    // then the two paths. Only the first reason is kept. front() on the input is reached only
    // after the required check has proved it non-empty.
    if (!job)
      return;
    const TJobRow &row = job->Row;
    std::string why;
    if (job->Broken)
      why = "a value with a broken escape";
    for (const TJobColumn column : KRequired)
      if (why.empty() && row[column].empty())
        for (const TSavedColumn &c : KSavedColumns)
          if (c.Column == column)
            why = std::string("no ") + c.Key;
    if (why.empty() && row[TJobColumn::jcInputFile].front() != '/')
      why = "an input that is no full path";
    if (why.empty() && !ValidOutputPath(row[TJobColumn::jcOutputFile]))
      why = "an output outside the output folder";
    if (why.empty()) {
      result.Jobs.push_back(row);
    } else {
      // jobSections is the 1-based number of this [Job] section, counting left-out ones, as in
      // "job 3 left out: no OutputFile".
      result.Problems.push_back(JobName(row, jobSections) + " left out: " + why);
    }
    job.reset();
  };
  const auto number = [](std::string_view AValue) -> std::optional<long long> {
    // At most nine digits, so n cannot overflow. A sign, a space or any other character gives
    // nullopt.
    if (AValue.empty() || AValue.size() > 9)
      return std::nullopt;
    long long n = 0;
    for (const char c : AValue) {
      if (c < '0' || c > '9')
        return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  };

  // Reading stops at [End]; anything after it is ignored.
  while (!text.empty() && section != TSection::sEnd) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    const std::string_view bare = Trimmed(line);
    if (bare.empty() || bare.front() == ';' || bare.front() == '#')
      continue;
    if (bare.front() == '[' && bare.back() == ']' && bare.size() >= 2) {
      closeJob();
      const std::string_view name = Trimmed(bare.substr(1, bare.size() - 2));
      // The first section must be [JobList]. Any other first section stops reading, and the check
      // after the loop then reports "not a job list".
      if (!sawHeader) {
        if (name != "JobList")
          break; // no job list
        sawHeader = true;
        section = TSection::sHeader;
        continue;
      }
      if (name == "Job") {
        // A [Job] before a valid Version line stops reading. The version check after the loop then
        // reports this and returns no jobs.
        if (!version || *version != KJobListVersion)
          break;
        section = TSection::sJob;
        job.emplace();
        ++jobSections;
      } else if (name == "End") {
        section = TSection::sEnd;
      } else {
        section = TSection::sOther;
      }
      continue;
    }
    // The "=" is found in the untrimmed line and the value is not trimmed, so spaces at a value's
    // ends read back as written. Lines without "=" are skipped.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      continue;
    const std::string_view key = Trimmed(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (section == TSection::sHeader) {
      if (key == "Version")
        version = number(Trimmed(value)).value_or(-1);
      else if (key == "Count")
        count = number(Trimmed(value));
    } else if (section == TSection::sJob && job) {
      // Unknown keys are ignored. A broken escape leaves the column as it was and marks the whole
      // job to be left out.
      if (const std::optional<TJobColumn> column = ColumnOfKey(key)) {
        if (std::optional<std::string> v = Unescaped(value))
          job->Row[*column] = std::move(*v);
        else
          job->Broken = true;
      }
    }
  }

  if (!sawHeader) {
    result.Problems.push_back("not a job list");
    return result;
  }
  if (!version || *version != KJobListVersion) {
    result.Problems.push_back(version ? "a job list of version " + std::to_string(*version) +
                                            ", which this version does not read"
                                      : "a job list without its version");
    result.Jobs.clear();
    return result;
  }
  // Without [End], the job still open may be incomplete, so it is reported as cut short rather
  // than checked. Jobs closed before it are kept.
  if (section != TSection::sEnd) {
    // The last section may have been cut anywhere.
    if (job) {
      result.Problems.push_back(JobName(job->Row, jobSections) + " left out: cut short");
      job.reset();
    }
    result.Problems.push_back("the file ends before its end mark: cut short");
  } else if (count && *count != jobSections) {
    result.Problems.push_back("holds " + std::to_string(jobSections) + " jobs of the " +
                              std::to_string(*count) + " it names");
  }
  return result;
}

TJobListRead ReadJobListFile(const QString &AFileName) {
  const TWholeFileRead read = ReadWholeFile(AFileName, KMaxJobListBytes);
  if (read.Result == TFileReadResult::frRead)
    return ParseJobList(read.Data);
  TJobListRead result;
  // A missing file gives an empty result with Found false and no problem.
  if (read.Result == TFileReadResult::frMissing)
    return result;
  result.Found = true;
  result.Unread = true;
  // frUnreadable puts "cannot be read: " before the reader's message; any other result puts ": not
  // read" after it.
  result.Problems.push_back((read.Result == TFileReadResult::frUnreadable
                                 ? "cannot be read: " + read.Error
                                 : read.Error + QStringLiteral(": not read"))
                                .toStdString());
  return result;
}

bool WriteJobListFile(const QString &AFileName, const std::vector<TJobRow> &AJobs,
                      QString *AError) {
  return WriteWholeFile(AFileName, JobListText(AJobs), AError);
}
