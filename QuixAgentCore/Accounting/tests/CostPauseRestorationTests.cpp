#include "Accounting/CostPauseRestoration.h"

#include <gtest/gtest.h>

#include <map>

namespace quix {
namespace {

// Other chats as a test lays them out: a journal's last state, whether the
// chat's family is busy, and the parent of its side origin.
struct Chat {
    std::optional<JSON> state;
    bool familyBusy { false };
    std::optional<std::string> sideParent;
};

class FakeChats final : public ChatStateSource {
public:
    std::map<std::string, Chat> chats;

    [[nodiscard]] bool hasJournal(const std::string& id) const override { return chats.contains(id); }
    [[nodiscard]] ChatState readChatState(const std::string& id) const override
    {
        const Chat& chat = chats.at(id);
        return ChatState { chat.state, isChatBusy(chat.state, chat.familyBusy) };
    }
    [[nodiscard]] std::optional<std::string> sideOriginParent(const std::string& id) const override
    {
        const auto found = chats.find(id);
        return found == chats.end() ? std::nullopt : found->second.sideParent;
    }
};

JSON ids(std::initializer_list<const char*> list)
{
    JSON::Array array;
    for (const char* id : list)
        array.emplace_back(std::string(id));
    return JSON(std::move(array));
}

JSON sideOf(const char* parent)
{
    return JSON::makeObject({ { "parentSessionId", JSON(parent) } });
}

TEST(CostPauseRestoration, BusyTestReadsEachMarkOfWork)
{
    struct Case {
        const char* name;
        std::optional<JSON> state;
        bool familyBusy;
        bool busy;
    };
    const Case cases[] = {
        { "no state", std::nullopt, false, false },
        { "not an object", JSON("x"), false, false },
        { "paused", JSON::makeObject({ { "costPaused", JSON(true) } }), false, true },
        { "active", JSON::makeObject({ { "active", JSON(true) } }), false, true },
        { "queued", JSON::makeObject({ { "queue", ids({ "t" }) } }), false, true },
        { "empty queue", JSON::makeObject({ { "queue", JSON(JSON::Array {}) } }), false, false },
        { "steering", JSON::makeObject({ { "steering", ids({ "t" }) } }), false, true },
        { "delivering", JSON::makeObject({ { "delivering", JSON::Object {} } }), false, true },
        { "delivering null", JSON::makeObject({ { "delivering", JSON() } }), false, false },
        { "family at work", JSON::Object {}, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isChatBusy(c.state, c.familyBusy), c.busy);
    }
}

TEST(CostPauseRestoration, MembersKeepRegisteredSidesAndGainBusyPendingOnes)
{
    FakeChats chats;
    chats.chats["b"] = Chat { JSON::makeObject({ { "queue", ids({ "t" }) } }), false, std::nullopt };
    const JSON state = JSON::makeObject({
        { "costPausedMembers", ids({ "a", "x" }) },
        { "costPendingSidePauses", ids({ "b" }) },
    });
    const CostPauseRestoration restored = restoreCostPause(state, "root", JSON(), false, { "a", "b" }, chats);
    EXPECT_EQ(restored.members, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(restored.pending, (std::vector<std::string> { "b" }));
    // A busy pending side keeps a chat without parent paused.
    EXPECT_TRUE(restored.paused);
}

TEST(CostPauseRestoration, ThePausedFlagFollowsTheFamily)
{
    struct Case {
        const char* name;
        JSON state;
        JSON parentInfo;
        bool selfBusy;
        std::set<std::string> sideMembers;
        bool paused;
    };
    FakeChats chats;
    chats.chats["idle-side"] = Chat { JSON::Object {}, false, std::nullopt };
    chats.chats["root"] = Chat { JSON::makeObject({ { "costPausedMembers", ids({ "me" }) } }), false, std::nullopt };
    chats.chats["middle"] = Chat { JSON::Object {}, false, "root" };
    chats.chats["loop"] = Chat { JSON::Object {}, false, "loop2" };
    chats.chats["loop2"] = Chat { JSON::Object {}, false, "loop" };
    const Case cases[] = {
        { "stored pause", JSON::makeObject({ { "costPaused", JSON(true) } }), JSON(), false, {}, true },
        { "nothing stored", JSON::Object {}, JSON(), true, {}, false },
        { "busy, the nearest ancestor lists it", JSON::Object {}, sideOf("root"), true, {}, true },
        { "idle, the nearest ancestor lists it", JSON::Object {}, sideOf("root"), false, {}, false },
        { "busy, a farther ancestor lists it", JSON::Object {}, sideOf("middle"), true, {}, true },
        { "a fork never asks its ancestors", JSON::Object {},
            JSON::makeObject({ { "parentSessionId", JSON("root") }, { "relationship", JSON("fork") } }), true, {}, false },
        { "a parent without journal", JSON::Object {}, sideOf("gone"), true, {}, false },
        { "a loop of origins ends the walk", JSON::Object {}, sideOf("loop"), true, {}, false },
        { "a forgotten pending side is dropped", JSON::makeObject({ { "costPendingSidePauses", ids({ "q" }) } }), JSON(), false,
            {}, false },
        { "a pending side that is idle is dropped", JSON::makeObject({ { "costPendingSidePauses", ids({ "idle-side" }) } }),
            JSON(), false, { "idle-side" }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restoreCostPause(c.state, "me", c.parentInfo, c.selfBusy, c.sideMembers, chats).paused, c.paused);
    }
}

TEST(CostPauseRestoration, WithoutOtherJournalsOnlyTheStoredFlagCounts)
{
    const NoChatStateSource none;
    const JSON paused = JSON::makeObject({ { "costPaused", JSON(true) }, { "costPausedMembers", ids({ "a" }) } });
    EXPECT_EQ(restoreCostPause(paused, "me", JSON(), false, {}, none), (CostPauseRestoration { true, {}, {} }));
    EXPECT_EQ(restoreCostPause(std::nullopt, "me", sideOf("p"), true, {}, none), (CostPauseRestoration {}));
}

} // namespace
} // namespace quix
