#pragma once

// A named group of chats inside one project, and the rule of its title.

#include <cstdint>
#include <string>
#include <string_view>

namespace quix::app {

struct TopicRecord {
    std::string id;
    std::string workspaceID;
    std::string title;
    double createdAt { 0 };
    bool expanded { true };
    std::int64_t revision { 0 };

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static TopicRecord decode(std::string_view bytes);
    // Valid identifiers, a project other than "scratch", a finite date, a
    // normalized title and a revision of 0 or more. Never throws.
    [[nodiscard]] bool isValid() const;

    friend bool operator==(const TopicRecord&, const TopicRecord&) = default;
};

// Words joined by single spaces, the first 120 characters. Throws AgentError
// "failure" "Enter a title for this topic." when nothing remains.
[[nodiscard]] std::string normalizedTopicTitle(std::string_view title);

} // namespace quix::app
