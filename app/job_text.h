// Text forms of the job list and the file lists its add commands work on.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// Seconds as "hh:mm:ss", each field at least two digits. Hours are not wrapped at 24, so a
// 25-hour recording reads 25:00:00. Negative counts read 00:00:00.
QString SecToDate(int64_t ASec);
// The seconds of a duration column ("hh:mm:ss", hours of any length); 0 for "N/A" or any text
// that is no such time.
int64_t DurationOfText(const QString &AText);

// A byte count as megabytes rounded to two decimals (halves to even), in the shortest decimal
// form with the locale's decimal separator, followed by "MB": 1.5MB, 10MB, 0.37MB. "N/A" for a
// negative (unknown) size.
QString JobSizeText(int64_t ABytes);

// The filter of the open dialogs: 42 pairs, each written as description "|" patterns "|".
QString OpenDialogFilter();

// The filter text as the name filters of a file dialog: one entry per pair, the patterns
// appended in parentheses (separated by blanks) so the dialog can match them; the dialog is
// told to hide them, so it shows the descriptions as they are.
QStringList OpenDialogNameFilters(const QString &AFilter);

// The full paths of the files directly in AFilePath that match AExtMask, by the add-folder rule
// (ListFolderFiles): regular files, hidden ones too, sorted by name without regard to case. No
// recursion. An empty AFilePath gives an empty list. Paths that are no UTF-8 text cannot be
// held by the window's texts: they are left out, and given to ASkipped (PrintablePath) when
// asked for.
QStringList GetFilenames(const QString &AFilePath, const QString &AExtMask,
                         QStringList *ASkipped = nullptr);

// Whether APath is valid UTF-8, so that a text can name the file.
bool IsTextPath(const std::string &APath);
// APath for the log: its valid UTF-8 as text, each other byte as "\xHH".
QString PrintablePath(const std::string &APath);

// Whether ABaseName can become an output name: not empty and no folder in it.
bool ValidOutputBaseName(const QString &ABaseName);
