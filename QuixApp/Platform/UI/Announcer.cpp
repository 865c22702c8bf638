#include "Platform/UI/Announcer.h"

#include "Platform/UI/Accessibility.h"

namespace quix::app {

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
    // The live region under the windows' accessible roots: a screen reader
    // speaks the change of its name.
    setAnnouncementText(text);
}

} // namespace quix::app
