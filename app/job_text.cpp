/*
 * Text helpers for the job list: durations and sizes turned into column text and back, the open
 * dialogs' filter text and its conversion to dialog name filters, and UTF-8 checks on raw file
 * system paths. GetFilenames lists a folder through ListFolderFiles and uses IsTextPath to keep
 * the paths a QString can name, passing the others through PrintablePath to the caller's skipped
 * list.
 */
#include "job_text.h"

#include "folder_files.h"

#include <cstdio>

#include <QCoreApplication>
#include <QLocale>

QString SecToDate(int64_t ASec) {
  if (ASec < 0)
    ASec = 0;
  const int64_t s = ASec % 60;
  const int64_t m = (ASec / 60) % 60;
  // Hours are neither wrapped nor capped and the width of 2 is only a minimum: 3725 s gives
  // 01:02:05, and 360000 s gives 100:00:00.
  const int64_t h = ASec / 3600;
  return QStringLiteral("%1:%2:%3")
      .arg(h, 2, 10, QLatin1Char('0'))
      .arg(m, 2, 10, QLatin1Char('0'))
      .arg(s, 2, 10, QLatin1Char('0'));
}

int64_t DurationOfText(const QString &AText) {
  const QStringList fields = AText.split(QLatin1Char(':'));
  if (fields.size() != 3)
    return 0;
  int64_t seconds = 0;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    bool ok = false;
    const qlonglong value = fields[i].toLongLong(&ok);
    // Every field needs at least two characters, minutes and seconds at most 59, and hours may be
    // any size: "25:00:00" gives 90000, while "1:02:03" and "00:60:00" give 0, as does "N/A",
    // which has no three fields.
    if (!ok || value < 0 || (i > 0 && value > 59) || fields[i].size() < 2)
      return 0;
    seconds = seconds * 60 + value;
  }
  return seconds;
}

QString JobSizeText(int64_t ABytes) {
  if (ABytes < 0)
    return QStringLiteral("N/A");
  // Hundredths of a megabyte in integers, so that halves are exact and round to even.
  constexpr int64_t KMega = 1024 * 1024;
  // 128 bits because a byte count near the largest int64 times 100 no longer fits in 64 bits.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(ABytes) * 100;
  uint64_t hundredths = static_cast<uint64_t>(scaled / KMega);
  const uint64_t rest = static_cast<uint64_t>(scaled % KMega);
  // Rounds half to even: 131072 bytes is 13107200 hundredths of a byte-megabyte, 12 whole
  // hundredths with a remainder of exactly half; 12 is even, so the text is 0.12MB rather than
  // 0.13MB.
  if (rest * 2 > KMega || (rest * 2 == KMega && hundredths % 2 == 1))
    ++hundredths;
  QString text = QString::number(hundredths / 100);
  const uint64_t fraction = hundredths % 100;
  // Trailing zeros of the fraction are dropped: 150 hundredths read 1.5 and 1000 hundredths read
  // 10 with no decimal point.
  if (fraction != 0) {
    QString digits = QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
    if (digits.endsWith(QLatin1Char('0')))
      digits.chop(1);
    text += QLocale().decimalPoint() + digits;
  }
  return text + QStringLiteral("MB");
}

QString OpenDialogFilter() {
  // Each row is a translatable description and its ';'-separated patterns; QT_TRANSLATE_NOOP only
  // marks the text, and translate below looks it up at run time.
  static const char *const KPairs[][2] = {
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "所有文件格式 (*.*)"), "*.*"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "支持的视频/音频文件格式"),
       "*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*."
       "VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.SWF;*.FLAC;*.M4A;*."
       "MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;*.DV;*.m4v;*."
       "3g2;*.mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "支持的视频文件格式"),
       "*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*."
       "VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.SWF;*.WV;*.TTA;*.AC3;*.DTS;*.DV;*.m4v;*.3g2;*."
       "mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "支持的音频文件格式"),
       "*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*."
       "MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "AVI文件 (*.avi)"), "*.avi"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Real视频文件格式 (*.rm;*.rmvb)"), "*.rm;*.rmvb"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MP4视频格式 (*.mp4;*.m4v)"), "*.mp4;*.m4v"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MPEG视频格式 (*.mpg;*.mpeg)"), "*.mpg;*.mpeg"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "DVD视频格式 (*.vob)"), "*.vob"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "VCD/SVCD视频格式 (*.dat;*.mpg)"), "*.dat;*.mpg"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "ASF微软视频格式 (*.asf)"), "*.asf"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "WMV微软视频格式 (*.wmv)"), "*.wmv"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "手机3GPP文件格式 (*.3gp;*.3gpp)"), "*.3gp;*.3gpp"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "手机3GPP2文件格式 (*.3g2;*.3gp2)"), "*.3g2;*.3gp2"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Flash动画格式 (*.swf)"), "*.swf"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Flash视频格式 (*.flv)"), "*.flv"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MKV视频媒体格式 (*.mkv)"), "*.mkv"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Quick Time视频文件格式 (*.mov;*.qt)"), "*.mov;*.qt"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "DV数字视频文件格式 (*.dv;*.dif)"), "*.dv;*.dif"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Raw h261类型文件 (*.h261)"), "*.h261"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Raw h264类型文件 (*.h264)"), "*.h264"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "YUV类型文件 (*.yuv)"), "*.yuv"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "GIF图片动画格式 (*.gif)"), "*.gif"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MJPEG视频格式(*.mjpg;*.mjpeg)"), "*.mjpg;*.mjpeg"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "TS视频格式 (*.ts)"), "*.ts"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "WMV高清HD视频格式 (*.xwmv)"), "*.xwmv"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "微软数字视频格式( *.dvr-ms)"), "*.dvr-ms"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "iTunes视频格式 (*.m4v)"), "*.m4v"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MP3音频格式 (*.mp3)"), "*.mp3"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "CD音频格式 (*.cda)"), "*.cda"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "WMA微软音频格式 (*.wma)"), "*.wma"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "WAVE音频格式 (*.wav)"), "*.wav"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "REAL音频格式 (*.ra;*.ram)"), "*.ra;*.ram"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MP4音频格式 (*.m4a;*.mp4)"), "*.m4a;*.mp4"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "AAC高级音频格式 (*.aac)"), "*.aac"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "AC3音频格式 (*.ac3)"), "*.ac3"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Monkey音频格式 (*.ape;*.cue)"), "*.ape;*.cue"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "Flac无损压缩音频格式\u3000(*.flac)"), "*.flac"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MPEG音频编码格式(*.mpa)"), "*.mpa"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "MPEG 2音频编码格式(*.mp2)"), "*.mp2"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "OGG音频编码格式(*.ogg)"), "*.ogg"},
      {QT_TRANSLATE_NOOP("OpenDialogFilter", "AIFF音频编码格式(*.aif; *.aiff)"), "*.aif; *.aiff"},
  };
  QString filter;
  for (const auto &pair : KPairs)
    filter += QCoreApplication::translate("OpenDialogFilter", pair[0]) + QLatin1Char('|') +
              QString::fromUtf8(pair[1]) + QLatin1Char('|');
  return filter;
}

QStringList OpenDialogNameFilters(const QString &AFilter) {
  const QStringList parts = AFilter.split(QLatin1Char('|'));
  QStringList filters;
  // Parts are taken two at a time and stop when no pattern part follows, which skips the empty
  // part after the final '|'.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString &p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      // Patterns are trimmed so a list written as "*.aif; *.aiff" gives "*.aif" and "*.aiff".
      const QString t = p.trimmed();
      // "*.*" keeps files without a dot in their name, as on the system the mask comes from.
      if (!t.isEmpty())
        patterns << (t == QStringLiteral("*.*") ? QStringLiteral("*") : t);
    }
    filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return filters;
}

namespace {

// The length of the valid UTF-8 sequence at APath[AAt], 0 when none starts there.
size_t Utf8Sequence(const std::string &APath, size_t AAt) {
  const auto b = static_cast<unsigned char>(APath[AAt]);
  if (b < 0x80)
    return 1;
  // 0xC0 and 0xC1 can only start overlong two-byte forms, and leads above 0xF4 only code points
  // above 0x10FFFF, so all of them count as invalid.
  const size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || AAt + length > APath.size())
    return 0;
  // The mask keeps the lead's payload bits, 0x1F, 0x0F or 0x07 for two, three or four bytes: C3 A9
  // gives 0x03 << 6 | 0x29, which is 0xE9.
  char32_t c = b & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(APath[AAt + i]);
    if ((next & 0xC0) != 0x80)
      return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong three- and four-byte forms, values above 0x10FFFF and the surrogates 0xD800 to 0xDFFF
  // are not valid UTF-8 text.
  const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
  return overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0 : length;
}

} // namespace

// Walks the path one sequence at a time; the first byte that starts none makes it false, and an
// empty path is text.
bool IsTextPath(const std::string &APath) {
  for (size_t at = 0; at < APath.size();) {
    const size_t length = Utf8Sequence(APath, at);
    if (length == 0)
      return false;
    at += length;
  }
  return true;
}

QString PrintablePath(const std::string &APath) {
  std::string out;
  // Valid sequences are copied whole; a byte that starts none is escaped on its own and the walk
  // resumes at the next byte, so 'a', 0xFF, 'b' reads a\xFFb.
  for (size_t at = 0; at < APath.size();) {
    if (const size_t length = Utf8Sequence(APath, at); length > 0) {
      out.append(APath, at, length);
      at += length;
    } else {
      char hex[8];
      // "\xHH" takes four characters plus the terminating 0, well within the buffer.
      std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned char>(APath[at++]));
      out += hex;
    }
  }
  return QString::fromStdString(out);
}

QStringList GetFilenames(const QString &AFilePath, const QString &AExtMask, QStringList *ASkipped) {
  QStringList files;
  for (const TFolderFile &file :
       ListFolderFiles(AFilePath.toStdString(), AExtMask.toStdString(), false).Files) {
    if (IsTextPath(file.Path))
      files << QString::fromStdString(file.Path);
    else if (ASkipped != nullptr)
      *ASkipped << PrintablePath(file.Path);
  }
  return files;
}

// Rejects only an empty name and one containing '/'; every other character is accepted.
bool ValidOutputBaseName(const QString &ABaseName) {
  return !ABaseName.isEmpty() && !ABaseName.contains(QLatin1Char('/'));
}
