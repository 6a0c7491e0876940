/*
 * Carries out the window's requests to the desktop and the system. Folders and pages go to the
 * desktop's URL handlers through QDesktopServices. Power-off and the sleep lock are calls to the
 * login manager on the system bus. Notifications and launcher progress go over the session bus,
 * which is reached only through SessionBus after it checks the environment for a running bus. The
 * sleep lock is the one piece of state kept between calls: InhibitSleep holds the file descriptor
 * the login manager returns in FInhibitor, and dropping it releases the lock.
 */
#include "system_actions.h"

#include "sound_player.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>
#include <QDesktopServices>
#include <QFileInfo>

#include <algorithm>
#include <optional>

// Every PlaySound goes through FSound, so it is made here once and lives as long as the object.
TDesktopActions::TDesktopActions() : FSound(std::make_unique<TSoundPlayer>()) {}

TDesktopActions::~TDesktopActions() = default;

bool TDesktopActions::OpenFolder(const QString &AFolder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(AFolder));
}

void TDesktopActions::OpenUrl(const QUrl &AUrl) {
  QDesktopServices::openUrl(AUrl);
}

bool TDesktopActions::ShutDown() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected())
    return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
  // Not interactive: the work is done and nobody may be at the machine to answer a prompt.
  call << false;
  // Waits at most 10 seconds; an error reply or a timeout is not a ReplyMessage, so either makes
  // ShutDown return false.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool TDesktopActions::PlaySound(const QString &AFileName) {
  return FSound->Play(AFileName);
}

void TDesktopActions::InhibitSleep(bool AOn) {
  if (!AOn) {
    // Replacing the held descriptor with an empty one closes it, which lifts the lock; a call with
    // false while nothing is held does nothing.
    FInhibitor = QDBusUnixFileDescriptor();
    return;
  }
  // Repeated calls with true keep the one lock rather than taking another.
  if (FInhibitor.isValid())
    return;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected())
    return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("sleep:idle") << QStringLiteral("凌川安卓手机格式转换器")
       << tr("正在转换文件") << QStringLiteral("block");
  const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 2000);
  // On an error, or after the 2-second wait runs out, the reply is invalid and FInhibitor stays
  // empty, so a later call with true tries again.
  if (reply.isValid())
    FInhibitor = reply.value();
}

namespace {

// The session bus when one runs. Without a bus address the bus library would try to start a bus
// of its own.
std::optional<QDBusConnection> SessionBus() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
      (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
    return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return std::nullopt;
  return bus;
}

} // namespace

void TDesktopActions::ShowLauncherProgress(double AProgress, bool AVisible) {
  std::optional<QDBusConnection> bus = SessionBus();
  if (!bus)
    return;
  // The launcher entry signal that docks and task bars read, naming the program by its desktop
  // entry.
  QDBusMessage signal = QDBusMessage::createSignal(
      QStringLiteral("/org/lingchuan_converter/converter/launcher"),
      QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  signal << QStringLiteral("application://lingchuan-converter.desktop")
         << QVariantMap{{QStringLiteral("progress"), std::clamp(AProgress, 0.0, 1.0)},
                        {QStringLiteral("progress-visible"), AVisible}};
  bus->send(signal);
}

void TDesktopActions::Notify(const QString &ASummary, const QString &ABody) {
  std::optional<QDBusConnection> found = SessionBus();
  if (!found)
    return;
  QDBusConnection &bus = *found;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QStringLiteral("凌川安卓手机格式转换器") << 0u << QStringLiteral("video-x-generic")
       << ASummary << ABody << QStringList() << QVariantMap() << -1;
  // Nobody waits for the answer: a missing service only costs a failed call.
  bus.call(call, QDBus::NoBlock);
}
