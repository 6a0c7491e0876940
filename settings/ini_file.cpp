#include "ini_file.h"

#include "whole_file.h"

#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <mutex>
#include <vector>

namespace {

// A value whose write failed, kept until a write of its file works.
struct TPendingValue {
  QString Section, Key, Value;
};

struct TFileState {
  std::vector<TPendingValue> Pending; // oldest first
  bool Failing = false;               // the last write failed and was told
};

// protects GStates and GOnWriteFailure
std::mutex GStateLock;
QHash<QString, TFileState> GStates; // by file name, only files with something to tell
TIniFile::TWriteFailure GOnWriteFailure;

// The file's lines into ALines (none for a missing file); false with the reason in AError when
// a file is there but cannot be read.
bool ReadLines(const QString &AFileName, QStringList &ALines, QString *AError = nullptr) {
  ALines.clear();
  const TWholeFileRead read = ReadWholeFile(AFileName, KMaxIniBytes);
  if (read.Result == TFileReadResult::frMissing)
    return true;
  if (read.Result != TFileReadResult::frRead) {
    if (AError)
      *AError = read.Error;
    return false;
  }
  QString text = QString::fromUtf8(read.Data);
  if (text.startsWith(QChar(0xFEFF)))
    text.remove(0, 1);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ALines = text.split(QLatin1Char('\n'));
  if (!ALines.isEmpty() && ALines.last().isEmpty())
    ALines.removeLast();
  return true;
}

// The section name of a "[name]" line, or a null string for any other line.
QString SectionOf(const QString &ALine) {
  const QString t = ALine.trimmed();
  if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
    return t.mid(1, t.size() - 2).trimmed();
  return QString();
}

// Splits a "key=value" line; false for lines that are no key (comments, blanks, sections).
bool SplitKey(const QString &ALine, QString &AKey, QString &AValue) {
  const QString t = ALine.trimmed();
  if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
    return false;
  const qsizetype eq = t.indexOf(QLatin1Char('='));
  if (eq <= 0)
    return false;
  AKey = t.left(eq).trimmed();
  AValue = t.mid(eq + 1).trimmed();
  return true;
}

bool SameName(const QString &A, const QString &B) {
  return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Sets AKey in ASection of ALines, adding the section or the key at its end when missing.
void SetEntry(QStringList &ALines, const QString &ASection, const QString &AKey,
              const QString &AValue) {
  const QString entry = AKey + QLatin1Char('=') + AValue;
  qsizetype sectionAt = -1; // line of the section's header
  qsizetype lastKeyAt = -1; // last key line of the section
  bool inSection = false;
  for (qsizetype i = 0; i < ALines.size(); ++i) {
    const QString section = SectionOf(ALines[i]);
    if (!section.isNull()) {
      if (inSection)
        break; // the section ended without the key
      inSection = SameName(section, ASection);
      if (inSection) {
        sectionAt = i;
        lastKeyAt = i;
      }
      continue;
    }
    QString key, value;
    if (inSection && SplitKey(ALines[i], key, value)) {
      lastKeyAt = i;
      if (SameName(key, AKey)) {
        ALines[i] = entry;
        return;
      }
    }
  }
  if (sectionAt >= 0)
    ALines.insert(lastKeyAt + 1, entry);
  else
    ALines << QLatin1Char('[') + ASection + QLatin1Char(']') << entry;
}

} // namespace

TIniFile::TIniFile(const QString &AFileName) : FFileName(AFileName) {}

bool TIniFile::Exists() const {
  return QFileInfo(FFileName).isFile();
}

QString TIniFile::ReadString(const QString &ASection, const QString &AKey,
                             const QString &ADefault) const {
  {
    std::lock_guard lock(GStateLock);
    if (const auto state = GStates.constFind(FFileName); state != GStates.constEnd())
      for (auto p = state->Pending.rbegin(); p != state->Pending.rend(); ++p)
        if (SameName(p->Section, ASection) && SameName(p->Key, AKey))
          return p->Value;
  }
  QStringList lines;
  ReadLines(FFileName, lines);
  bool inSection = false;
  for (const QString &line : lines) {
    const QString section = SectionOf(line);
    if (!section.isNull()) {
      inSection = SameName(section, ASection);
      continue;
    }
    QString key, value;
    if (inSection && SplitKey(line, key, value) && SameName(key, AKey))
      return value;
  }
  return ADefault;
}

bool TIniFile::WriteString(const QString &ASection, const QString &AKey,
                           const QString &AValue) const {
  if (AValue.contains(QLatin1Char('\n')) || AValue.contains(QLatin1Char('\r')))
    return false;
  std::vector<TPendingValue> pending;
  {
    std::lock_guard lock(GStateLock);
    if (const auto state = GStates.constFind(FFileName); state != GStates.constEnd())
      pending = state->Pending;
  }
  QStringList lines;
  QString error;
  bool written = ReadLines(FFileName, lines, &error);
  if (written) {
    for (const TPendingValue &p : pending)
      SetEntry(lines, p.Section, p.Key, p.Value);
    SetEntry(lines, ASection, AKey, AValue);
    const QByteArray data = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    written = WriteWholeFile(FFileName, data, &error);
  }
  TWriteFailure tell;
  {
    std::lock_guard lock(GStateLock);
    if (written) {
      GStates.remove(FFileName);
      return true;
    }
    TFileState &state = GStates[FFileName];
    std::erase_if(state.Pending, [&](const TPendingValue &p) {
      return SameName(p.Section, ASection) && SameName(p.Key, AKey);
    });
    state.Pending.push_back({ASection, AKey, AValue});
    if (!state.Failing) {
      state.Failing = true;
      tell = GOnWriteFailure;
    }
  }
  if (tell)
    tell(FFileName, error);
  return false;
}

void TIniFile::SetOnWriteFailure(TWriteFailure AHandler) {
  std::lock_guard lock(GStateLock);
  GOnWriteFailure = std::move(AHandler);
  // A new listener hears of files that still fail at their next write.
  for (TFileState &state : GStates)
    state.Failing = false;
}
