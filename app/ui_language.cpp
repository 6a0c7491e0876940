/*
 * Works out the window's language from the stored choice and the locale variables, installs the
 * English translator when it is needed, and keeps the result in GLanguage for UiLanguage and
 * CatalogText. ApplyUiLanguage must run after the application object exists, since the translator
 * is parented to it.
 */
#include "ui_language.h"

#include "stored_options.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace {

// Built from the .ts file of the sources at build time and linked in as a resource.
const QString KTranslationFolder = QStringLiteral(":/i18n");
const QString KEnglishTranslation = QStringLiteral("lingchuan-converter_en");

// Main thread only, like every window text.
TUiLanguage GLanguage = TUiLanguage::ulChinese;
QPointer<QTranslator> GTranslator; // owned by the application object

} // namespace

TUiLanguage LocaleLanguage(const QString &ALcAll, const QString &ALcMessages,
                           const QString &ALang) {
  QString locale = ALang;
  // The first non-empty variable wins: with LC_ALL empty, LC_MESSAGES "zh_TW.UTF-8" and LANG
  // "en_US.UTF-8", the result is Chinese.
  if (!ALcAll.isEmpty())
    locale = ALcAll;
  else if (!ALcMessages.isEmpty())
    locale = ALcMessages;
  return locale.startsWith(QStringLiteral("zh")) ? TUiLanguage::ulChinese : TUiLanguage::ulEnglish;
}

TUiLanguage SystemLanguage() {
  return LocaleLanguage(qEnvironmentVariable("LC_ALL"), qEnvironmentVariable("LC_MESSAGES"),
                        qEnvironmentVariable("LANG"));
}

TUiLanguage ChosenLanguage(const QString &AStored, TUiLanguage ASystem) {
  if (AStored == KLanguageChinese)
    return TUiLanguage::ulChinese;
  if (AStored == KLanguageEnglish)
    return TUiLanguage::ulEnglish;
  return ASystem;
}

bool ApplyUiLanguage(TUiLanguage ALanguage) {
  if (GTranslator) {
    QCoreApplication::removeTranslator(GTranslator);
    delete GTranslator;
  }
  // Reset before loading so that a failed load leaves GLanguage Chinese, which matches an
  // application with no translator.
  GLanguage = TUiLanguage::ulChinese;
  if (ALanguage == TUiLanguage::ulChinese)
    return true;
  auto *translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(KEnglishTranslation, KTranslationFolder) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  GTranslator = translator;
  GLanguage = ALanguage;
  return true;
}

TUiLanguage UiLanguage() {
  return GLanguage;
}

QString CatalogText(std::string_view AChinese, std::string_view AEnglish) {
  // An empty English text falls back to the Chinese one.
  const std::string_view text =
      GLanguage == TUiLanguage::ulEnglish && !AEnglish.empty() ? AEnglish : AChinese;
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
