#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Published.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quix::app {
namespace {

TEST(Published, SinkHearsTheCurrentValueThenEveryAssignment)
{
    Published<int> count(3);
    std::vector<int> heard;
    auto token = count.sink([&](const int& value) { heard.push_back(value); });
    count = 4;
    count = 4;
    count.set(5);
    EXPECT_EQ(heard, (std::vector<int> { 3, 4, 4, 5 }));
    EXPECT_EQ(count.value(), 5);
}

TEST(Published, CancelledOrDroppedTokensHearNothingMore)
{
    Published<std::string> title;
    std::vector<std::string> first;
    std::vector<std::string> second;
    auto firstToken = title.sink([&](const std::string& value) { first.push_back(value); });
    {
        auto secondToken = title.sink([&](const std::string& value) { second.push_back(value); });
        title = "a";
    }
    firstToken.cancel();
    title = "b";
    EXPECT_EQ(first, (std::vector<std::string> { "", "a" }));
    EXPECT_EQ(second, (std::vector<std::string> { "", "a" }));
}

TEST(PassthroughSubject, SubscribersMayCancelAndSubscribeWhileASendRuns)
{
    PassthroughSubject<int> subject;
    std::vector<std::string> heard;
    Cancellable second;
    Cancellable late;
    Cancellable first = subject.sink([&](const int& value) {
        heard.push_back("first " + std::to_string(value));
        first.cancel();  // itself
        second.cancel(); // one that comes later in this send
        late = subject.sink([&](const int& v) { heard.push_back("late " + std::to_string(v)); });
    });
    second = subject.sink([&](const int& value) { heard.push_back("second " + std::to_string(value)); });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(heard, (std::vector<std::string> { "first 1", "late 2" }));
    EXPECT_EQ(subject.subscriberCount(), 1u);
}

TEST(PassthroughSubject, TokensOutliveTheirSubject)
{
    Cancellable token;
    {
        PassthroughSubject<int> subject;
        token = subject.sink([](const int&) { });
    }
    token.cancel();
    EXPECT_FALSE(token.isActive());
}

TEST(NotificationCenter, ObserversHearTheirNameAndObjectOnly)
{
    NotificationCenter center;
    int a = 0;
    int b = 0;
    std::vector<std::string> heard;
    auto any = center.addObserver("changed", nullptr, [&](const Notification& n) {
        heard.push_back("any " + std::string(n.object == &a ? "a" : "b"));
    });
    auto onlyA = center.addObserver("changed", &a, [&](const Notification& n) {
        heard.push_back("a " + JSON::stringValue(JSON::member(n.userInfo, "key")).value_or("?"));
    });
    auto other = center.addObserver("other", nullptr, [&](const Notification&) { heard.push_back("other"); });
    center.post("changed", &a, JSON::makeObject({ { "key", "width" } }));
    center.post("changed", &b);
    onlyA.cancel();
    center.post("changed", &a);
    EXPECT_EQ(heard, (std::vector<std::string> { "any a", "a width", "any b", "any a" }));
}

TEST(NotificationCenter, AnObserverMayEndItselfWhileItRuns)
{
    NotificationCenter center;
    int heard = 0;
    std::optional<Cancellable> token;
    token = center.addObserver("once", nullptr, [&](const Notification&) {
        ++heard;
        token.reset();
    });
    center.post("once");
    center.post("once");
    EXPECT_EQ(heard, 1);
}

} // namespace
} // namespace quix::app
