#include "HostLink/HostInbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

struct InboxHarness {
    std::vector<std::function<void()>> scheduled;
    std::vector<std::vector<TransportEvent>> batches;
    std::shared_ptr<HostInbox> inbox = std::make_shared<HostInbox>(
        [this](std::function<void()> job) { scheduled.push_back(std::move(job)); },
        [this](std::vector<TransportEvent> events) { batches.push_back(std::move(events)); });

    void runScheduled()
    {
        auto jobs = std::move(scheduled);
        scheduled.clear();
        for (auto& job : jobs)
            job();
    }
};

TransportEvent frame(const std::string& type, const std::string& session = "", int n = 0)
{
    WireObject object { { "v", WireValue(1) }, { "type", WireValue(type) }, { "n", WireValue(n) } };
    if (!session.empty())
        object.set("sessionId", WireValue(session));
    return TransportEvent::frame(std::move(object));
}

std::string describe(const TransportEvent& event)
{
    if (const auto* f = std::get_if<TransportEvent::Frame>(&event.value)) {
        const auto* session = textMember(f->object, "sessionId");
        return *textMember(f->object, "type") + (session ? ":" + *session : "") + "#"
            + std::to_string(*nonNegativeIntValue(*f->object.find("n")));
    }
    if (const auto* e = std::get_if<TransportEvent::Exited>(&event.value))
        return "exited " + std::to_string(e->status);
    return "failed " + std::get<TransportEvent::Failed>(event.value).message;
}

TEST(HostInbox, CoalescesSessionChangesPerSessionAfterTheOtherEvents)
{
    InboxHarness h;
    for (int i = 0; i < 10; ++i)
        h.inbox->enqueue(frame("session.changed", "A", i));
    h.inbox->enqueue(frame("other", "", 1));
    for (int i = 0; i < 3; ++i)
        h.inbox->enqueue(frame("session.changed", "B", i));
    h.inbox->enqueue(frame("session.changed", "", 5));
    EXPECT_EQ(h.scheduled.size(), 1u);
    h.runScheduled();
    ASSERT_EQ(h.batches.size(), 1u);
    std::vector<std::string> seen;
    for (const auto& event : h.batches[0])
        seen.push_back(describe(event));
    EXPECT_EQ(seen, (std::vector<std::string> { "other#1", "session.changed#5", "session.changed:A#9", "session.changed:B#2" }));
    // The next event schedules a new delivery.
    h.inbox->enqueue(frame("other", "", 2));
    EXPECT_EQ(h.scheduled.size(), 1u);
}

TEST(HostInbox, AnOverflowReplacesFramesButKeepsTheEndOfTheProcess)
{
    InboxHarness h;
    h.inbox->enqueue(frame("session.changed", "A", 1));
    for (int i = 0; i < 63; ++i)
        h.inbox->enqueue(frame("other", "", i));
    h.inbox->enqueue(TransportEvent::exited(9));
    h.inbox->enqueue(frame("other", "", 64));
    h.inbox->enqueue(frame("other", "", 65));
    h.runScheduled();
    ASSERT_EQ(h.batches.size(), 1u);
    std::vector<std::string> seen;
    for (const auto& event : h.batches[0])
        seen.push_back(describe(event));
    EXPECT_EQ(seen, (std::vector<std::string> { std::string("failed ") + HostInbox::overflowMessage, "exited 9",
                         "other#65" }));
}

} // namespace
} // namespace quix::app
