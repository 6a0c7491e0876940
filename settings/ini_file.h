// "option.ini" access: every call opens, reads or rewrites, and closes the file, so several
// readers and writers never hold a stale copy. Sections and keys match without regard to case;
// text is UTF-8.
//
// A write that fails (a full disk, a read-only folder) leaves the file as it was; the value is
// kept in this process, which reads it back, and written with the next write of the same file.
#pragma once

#include <QString>

#include <functional>

class TIniFile {
public:
  explicit TIniFile(const QString &AFileName);

  const QString &FileName() const { return FFileName; }
  bool Exists() const;

  // The value of AKey in ASection, trimmed; ADefault when the file, the section or the key is
  // missing.
  QString ReadString(const QString &ASection, const QString &AKey, const QString &ADefault) const;

  // Sets AKey in ASection, adding the section or the key at its end when missing and keeping
  // every other line. The first write creates the file (and its folder). The file is replaced
  // in one step, so a failed write leaves the old file whole. False when the file cannot be
  // written, when the file there cannot be read (it is kept rather than replaced by one key),
  // or when the value holds a line break (it would corrupt the file).
  bool WriteString(const QString &ASection, const QString &AKey, const QString &AValue) const;

  // Told of a file whose writes fail: once, until a write of it works again or another handler
  // is set, on the thread that wrote. One handler for the process; an empty one tells nobody.
  using TWriteFailure = std::function<void(const QString &AFileName, const QString &AError)>;
  static void SetOnWriteFailure(TWriteFailure AHandler);

private:
  QString FFileName;
};

// A settings file larger than this is no settings file of the program's: it is not read.
inline constexpr qint64 KMaxIniBytes = 1024 * 1024;

// What every reader passes as default and treats as a missing key.
inline const QString KMissingValue = QStringLiteral("Error");
