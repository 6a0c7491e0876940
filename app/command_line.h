// The window program's command line: files and folders to add, as a file manager's "Open with"
// passes them.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QCoreApplication;
class TForm1;

// AArguments as absolute paths: relative names are taken from ACurrentFolder, "file:" URLs
// become local paths, other URLs and empty arguments are dropped. Order is kept.
QStringList CommandLinePaths(const QStringList &AArguments, const QString &ACurrentFolder);

// Reads the program's own options (--help and --version print and exit) and answers the paths
// given; names that do not exist are reported on standard error and left out.
QStringList ParseProgramArguments(QCoreApplication &AApp);

// Once the event loop runs: brings back the last session's rows (TForm1::RestoreJobs), then
// adds APaths after them, as the add commands and a drop do, then runs AThen (when given).
void FillJobListAfterStart(TForm1 &AForm, const QStringList &APaths,
                           std::function<void()> AThen = {});
