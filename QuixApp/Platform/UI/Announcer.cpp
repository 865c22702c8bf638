#include "Platform/UI/Announcer.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>

namespace quix::app {

namespace {

// The live region screen readers watch: an invisible object whose name is
// the latest announcement. Made on first use, owned by the application.
QObject* liveRegion()
{
    static QPointer<QObject> region;
    if (!region && QCoreApplication::instance()) {
        region = new QObject(QCoreApplication::instance());
        region->setObjectName("Announcements");
    }
    return region;
}

} // namespace

Announcer& Announcer::shared()
{
    static Announcer announcer;
    return announcer;
}

void Announcer::announce(std::string text, Priority priority)
{
    if (text.empty())
        return;
    announcements_.push_back({ text, priority });
    if (!QAccessible::isActive())
        return;
    if (QObject* region = liveRegion()) {
        region->setObjectName(QString::fromStdString(text));
        QAccessibleEvent event(region, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace quix::app
