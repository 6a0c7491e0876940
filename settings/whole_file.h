// The settings files ("option.ini", the job list) are read and written whole: a reader never
// blocks on or drowns in something that is no settings file, and a writer never leaves a cut
// file behind, whatever the disk, a signal or another copy of the program does meanwhile.
#pragma once

#include <QByteArray>
#include <QString>

enum class TFileReadResult {
  frRead,       // Data holds the whole file
  frMissing,    // no such file (also a dangling link)
  frNotRegular, // a folder, a FIFO, a device or a socket: not read
  frTooLarge,   // more bytes than allowed: not read
  frUnreadable, // it could not be opened or read
};

struct TWholeFileRead {
  TFileReadResult Result = TFileReadResult::frMissing;
  QByteArray Data;
  QString Error; // why it was not read, for the log
};

// Reads AFileName whole when it is a regular file (symbolic links followed) of at most AMaxBytes
// bytes. The open never waits (a FIFO without a writer, a device), and the cap counts the bytes
// actually read, not the size the file claims.
TWholeFileRead ReadWholeFile(const QString &AFileName, qint64 AMaxBytes);

// Replaces AFileName with AData in one step, making its folder: a new file beside it, every
// write, the sync and the close checked, then renamed over the old one, which stays whole on
// any failure (a full disk, an I/O error). A symbolic link is kept and its target replaced; the
// old file's mode is kept, a new file gets 0644 (less the umask). Writers at the same time never
// share a temporary file, so the last rename wins and no file is ever torn. Refuses to replace
// anything but a regular file. False with the reason in AError.
bool WriteWholeFile(const QString &AFileName, const QByteArray &AData, QString *AError = nullptr);
