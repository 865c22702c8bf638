#pragma once

// Spoken announcements ("Reply finished", "Copied"). Screen readers on this
// desktop hear them as a change of a live region; Qt 6.4 has no call for an
// announcement of its own. Every announcement is also recorded, in order,
// so tests read what a user of a screen reader would have heard.

#include <string>
#include <vector>

namespace quix::app {

class Announcer {
public:
    enum class Priority { Low, Medium, High };

    struct Announcement {
        std::string text;
        Priority priority { Priority::Medium };
        bool operator==(const Announcement&) const = default;
    };

    [[nodiscard]] static Announcer& shared();

    // Announces `text`; empty text is ignored.
    void announce(std::string text, Priority priority = Priority::Medium);

    [[nodiscard]] const std::vector<Announcement>& announcements() const { return announcements_; }
    void clearRecord() { announcements_.clear(); }

private:
    Announcer() = default;

    std::vector<Announcement> announcements_;
};

} // namespace quix::app
