// The language of the window's texts: Chinese, the language they are written in, or English from
// the translation built into the program. It is chosen once at start, before any window exists;
// a change of the stored choice applies at the next start.
#pragma once

#include <QString>

#include <string_view>

enum class TUiLanguage {
  ulChinese,
  ulEnglish,
};

// The language of a locale as the C library picks its messages' language: LC_ALL, else
// LC_MESSAGES, else LANG (the first that is set and not empty). A name starting with "zh" is
// Chinese; any other, "C" and none at all are English.
TUiLanguage LocaleLanguage(const QString &ALcAll, const QString &ALcMessages, const QString &ALang);
// LocaleLanguage of this process's environment.
TUiLanguage SystemLanguage();
// The stored choice over ASystem: "zh_CN" and "en" choose, anything else follows ASystem.
TUiLanguage ChosenLanguage(const QString &AStored, TUiLanguage ASystem);

// Puts ALanguage's translation into the application (Chinese needs none; English replaces it)
// and makes ALanguage what UiLanguage() answers. False when the English translation cannot be
// loaded: the window then stays Chinese. Needs the application object.
bool ApplyUiLanguage(TUiLanguage ALanguage);
// What ApplyUiLanguage last set; Chinese before it runs.
TUiLanguage UiLanguage();

// A text of the catalog (a caption, a column, a list item) in the window's language.
QString CatalogText(std::string_view AChinese, std::string_view AEnglish);
