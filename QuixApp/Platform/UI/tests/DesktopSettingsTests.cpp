#include "Platform/UI/Appearance.h"
#include "Platform/UI/DesktopSettings.h"

#include "QuixTestSupport/HelperProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QMap>

#include <cstdlib>
#include <functional>

namespace quix::app {
namespace {

constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto settingsInterface = "org.freedesktop.portal.Settings";

// The desktop's settings portal as far as the application uses it: Read of
// a namespace and key, answered from a table, and the change signal.
class FakePortal : public QDBusVirtualObject {
public:
    QMap<QString, QVariant> settings;   // "namespace key" → value

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != QLatin1String(settingsInterface) || message.member() != QLatin1String("Read"))
            return false;
        const QList<QVariant> arguments = message.arguments();
        const QString key = arguments.value(0).toString() + ' ' + arguments.value(1).toString();
        if (!settings.contains(key)) {
            connection.send(message.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
            return true;
        }
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(settings.value(key)))));
        return true;
    }
};

bool processEventsUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer bound(60'000);
    while (!condition()) {
        if (bound.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(DesktopSettings, ReadsAndFollowsTheSettingsPortal)
{
    // A session bus of the test's own, so the user's desktop is never asked.
    test::HelperProcess bus("/usr/bin/dbus-daemon", { "--session", "--nofork", "--print-address=1" });
    const auto address = bus.readLine();
    ASSERT_TRUE(address && !address->empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

    int argc = 1;
    char name[] = "DesktopSettingsTests";
    char* argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);

    QDBusConnection portalBus = QDBusConnection::connectToBus(QString::fromStdString(*address), "fake-portal");
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal;
    portal.settings["org.freedesktop.appearance color-scheme"] = QVariant::fromValue(1u);
    portal.settings["org.gnome.desktop.interface enable-animations"] = QVariant::fromValue(false);
    ASSERT_TRUE(portalBus.registerVirtualObject(portalPath, &portal));
    ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));

    DesktopSettings::setOverride(std::nullopt);
    EXPECT_EQ(DesktopSettings::current(), DesktopSettings::Values {});
    DesktopSettings::startWatching();
    // Dark and no animations; the portal knows no contrast settings, which
    // keeps the default.
    const DesktopSettings::Values darkStill { DesktopSettings::ColorScheme::Dark, false, true };
    ASSERT_TRUE(processEventsUntil([&] { return DesktopSettings::current() == darkStill; }));
    EXPECT_EQ(Appearance::system(), Appearance::darkAqua());

    // A change on the desktop arrives as a signal.
    QDBusMessage changed = QDBusMessage::createSignal(portalPath, settingsInterface, "SettingChanged");
    changed << QString("org.gnome.desktop.a11y.interface") << QString("high-contrast")
            << QVariant::fromValue(QDBusVariant(true));
    ASSERT_TRUE(portalBus.send(changed));
    ASSERT_TRUE(processEventsUntil([&] { return DesktopSettings::current().highContrast; }));
    EXPECT_EQ(Appearance::system(), Appearance(Appearance::Name::HighContrastDarkAqua));

    // A value of the wrong type changes nothing: once the change sent after
    // it has arrived, the scheme is still dark.
    auto signal = [](const char* nameSpace, const char* key, const QVariant& value) {
        QDBusMessage message = QDBusMessage::createSignal(portalPath, settingsInterface, "SettingChanged");
        message << QString(nameSpace) << QString(key) << QVariant::fromValue(QDBusVariant(value));
        return message;
    };
    ASSERT_TRUE(portalBus.send(signal("org.freedesktop.appearance", "color-scheme", QString("light"))));
    ASSERT_TRUE(portalBus.send(signal("org.gnome.desktop.interface", "enable-animations", true)));
    ASSERT_TRUE(processEventsUntil([&] { return !DesktopSettings::current().reduceMotion; }));
    EXPECT_EQ(DesktopSettings::current().colorScheme, DesktopSettings::ColorScheme::Dark);

    ASSERT_TRUE(portalBus.send(signal("org.freedesktop.appearance", "color-scheme", 2u)));
    ASSERT_TRUE(processEventsUntil([&] { return DesktopSettings::current().colorScheme == DesktopSettings::ColorScheme::Light; }));
    EXPECT_EQ(Appearance::system(), Appearance(Appearance::Name::HighContrastAqua));

    // An override wins over the desktop.
    DesktopSettings::setOverride(DesktopSettings::Values {});
    EXPECT_EQ(Appearance::system(), Appearance::aqua());
    DesktopSettings::setOverride(std::nullopt);

    portalBus.unregisterObject(portalPath);
    QDBusConnection::disconnectFromBus("fake-portal");
}

} // namespace
} // namespace quix::app
