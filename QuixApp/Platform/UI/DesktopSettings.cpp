#include "Platform/UI/DesktopSettings.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <mutex>

namespace quix::app {

namespace {

constexpr auto portalService = "org.freedesktop.portal.Desktop";
constexpr auto portalPath = "/org/freedesktop/portal/desktop";
constexpr auto settingsInterface = "org.freedesktop.portal.Settings";

constexpr auto appearanceNamespace = "org.freedesktop.appearance";
constexpr auto gnomeInterfaceNamespace = "org.gnome.desktop.interface";
constexpr auto gnomeAccessibilityNamespace = "org.gnome.desktop.a11y.interface";

struct State {
    std::mutex mutex;
    DesktopSettings::Values desktop;
    std::optional<DesktopSettings::Values> override;
    // Two settings may ask for higher contrast; either is enough.
    bool contrastSetting { false };
    bool gnomeHighContrast { false };
};

State& state()
{
    static State shared;
    return shared;
}

// Older portals wrap the value of Read in a second variant.
QVariant unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

void apply(const QString& nameSpace, const QString& key, const QVariant& wrapped)
{
    const QVariant value = unwrap(wrapped);
    std::lock_guard lock(state().mutex);
    State& shared = state();
    const bool isUInt = value.typeId() == QMetaType::UInt;
    const bool isBool = value.typeId() == QMetaType::Bool;
    if (nameSpace == QLatin1String(appearanceNamespace) && key == QLatin1String("color-scheme") && isUInt) {
        if (auto scheme = DesktopSettings::colorSchemeFromPortal(value.toUInt()))
            shared.desktop.colorScheme = *scheme;
    } else if (nameSpace == QLatin1String(appearanceNamespace) && key == QLatin1String("contrast") && isUInt) {
        shared.contrastSetting = value.toUInt() == 1;
    } else if (nameSpace == QLatin1String(gnomeInterfaceNamespace) && key == QLatin1String("enable-animations") && isBool) {
        shared.desktop.reduceMotion = !value.toBool();
    } else if (nameSpace == QLatin1String(gnomeAccessibilityNamespace) && key == QLatin1String("high-contrast") && isBool) {
        shared.gnomeHighContrast = value.toBool();
    }
    shared.desktop.highContrast = shared.contrastSetting || shared.gnomeHighContrast;
}

// Receives the portal's change signal; QtDBus delivers signals to slots only.
// The slot takes the whole message: a slot with a QDBusVariant parameter is
// refused by QtDBus's connect (it answers false and says nothing), and the
// signal would never arrive.
class PortalListener : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void settingChanged(const QDBusMessage& message)
    {
        // namespace, key, value
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() == 3)
            apply(arguments[0].toString(), arguments[1].toString(), arguments[2]);
    }
};

void read(QDBusConnection& bus, const char* nameSpace, const char* key)
{
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, "Read");
    message << QString::fromLatin1(nameSpace) << QString::fromLatin1(key);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [nameSpace, key](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QVariant> reply = *finished;
        // A portal without the setting answers an error: the default stays.
        if (!reply.isError())
            apply(QString::fromLatin1(nameSpace), QString::fromLatin1(key), reply.value());
        finished->deleteLater();
    });
}

} // namespace

DesktopSettings::Values DesktopSettings::current()
{
    std::lock_guard lock(state().mutex);
    return state().override.value_or(state().desktop);
}

void DesktopSettings::setOverride(std::optional<Values> values)
{
    std::lock_guard lock(state().mutex);
    state().override = values;
}

void DesktopSettings::startWatching()
{
    static bool started = false;
    if (started || !QCoreApplication::instance())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    started = true;
    auto* listener = new PortalListener;
    listener->setParent(QCoreApplication::instance());
    bus.connect(portalService, portalPath, settingsInterface, "SettingChanged", listener,
        SLOT(settingChanged(QDBusMessage)));
    read(bus, appearanceNamespace, "color-scheme");
    read(bus, appearanceNamespace, "contrast");
    read(bus, gnomeInterfaceNamespace, "enable-animations");
    read(bus, gnomeAccessibilityNamespace, "high-contrast");
}

std::optional<DesktopSettings::ColorScheme> DesktopSettings::colorSchemeFromPortal(std::uint32_t portalValue)
{
    switch (portalValue) {
    case 0:
        return ColorScheme::NoPreference;
    case 1:
        return ColorScheme::Dark;
    case 2:
        return ColorScheme::Light;
    default:
        return std::nullopt;
    }
}

} // namespace quix::app

#include "DesktopSettings.moc"
