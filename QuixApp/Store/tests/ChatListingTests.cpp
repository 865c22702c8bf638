// Reading chats in bulk: the listing and its cap, missing parents,
// normalization with its write-back, live chats, the journal owner, and the
// side-chat lineage walks.

#include "StoreFixture.h"

#include <fstream>

namespace quix::app::test {
namespace {

class ChatListingTests : public StoreFixture {
protected:
    static ProfileRecord profile(std::int64_t window, std::int64_t output)
    {
        ProfileRecord record = ProfileRecord::newLiteLLMConnection();
        record.id = "P1";
        record.contextWindow = window;
        record.maxOutputTokens = output;
        return record;
    }

    static ChatRecord side(const std::string& id, const std::string& parent, const std::string& workspace = "W1")
    {
        ChatRecord chat = StoreFixture::chat(id, workspace);
        chat.parentSessionID = parent;
        chat.path = "/journals/side_" + id + ".jsonl";
        return chat;
    }

    static SubagentLink link(const std::string& child, const std::string& owner)
    {
        return SubagentLink { 1, "d-" + child, child, owner, { owner, "message", "call_1" }, "turn", "exec", {}, 1 };
    }

    std::vector<std::string> idsOf(const std::vector<ChatRecord>& chats)
    {
        std::vector<std::string> ids;
        for (const ChatRecord& chat : chats)
            ids.push_back(chat.id);
        return ids;
    }
};

TEST_F(ChatListingTests, AnEmptyTableListsNothing)
{
    EXPECT_TRUE(store().listChats({}).empty());
    EXPECT_EQ(store().unlistedChats(), 0);
}

TEST_F(ChatListingTests, UnreadableRowsArePassedOverAndCounted)
{
    ChatRecord good = chat("A");
    good.sidebarOrder = 5;
    good.outputBudgetVersion = 1;
    store().saveChat(good);
    putRow("chat", "bad", "{not json", 2);
    putRow("chat", "big", "\"" + std::string(600'000, 'x') + "\"", 3);
    const std::int64_t decodedBefore = store().decodedChats();
    EXPECT_EQ(idsOf(store().listChats({})), std::vector<std::string> { "A" });
    EXPECT_EQ(store().unlistedChats(), 2);
    // The oversized row never reaches the decoder.
    EXPECT_EQ(store().decodedChats() - decodedBefore, 2);
}

TEST_F(ChatListingTests, TheListingCapsTopLevelChatsButKeepsEverySubagentAndItsParent)
{
    store().withTransaction([&] {
        for (int index = 0; index < 10'005; ++index) {
            ChatRecord record = chat("chat-" + std::to_string(index));
            record.sidebarOrder = 1;
            record.outputBudgetVersion = 1;
            store().saveChat(record, 100 + index);
        }
        for (int index = 0; index < 3; ++index) {
            ChatRecord sub = chat("sub-" + std::to_string(index));
            sub.delegation = link(sub.id, "chat-0");
            sub.sidebarOrder = 1;
            sub.outputBudgetVersion = 1;
            store().saveChat(sub, 50 + index);
        }
    });
    const std::vector<ChatRecord> chats = store().listChats({});
    // 10,000 newest top-level chats, the 3 sub-agents, and their parent
    // chat-0, which is among the oldest.
    EXPECT_EQ(chats.size(), 10'004u);
    std::set<std::string> ids;
    for (const ChatRecord& listed : chats)
        ids.insert(listed.id);
    EXPECT_TRUE(ids.contains("chat-0"));
    EXPECT_FALSE(ids.contains("chat-1"));
    EXPECT_TRUE(ids.contains("sub-2"));
    EXPECT_EQ(store().unlistedChats(), 4);
}

TEST_F(ChatListingTests, ParentsOutsideTheListingAreAddedUnlessDeletedOrElsewhere)
{
    store().saveChat(chat("A"));
    ChatRecord sub = chat("S");
    sub.delegation = link("S", "A");
    store().saveChat(sub);
    store().saveChat(side("B", "A"));
    ChatRecord stranger = chat("X", "W2");
    store().saveChat(stranger);
    ChatRecord crossing = chat("Y");
    crossing.delegation = link("Y", "X");
    store().saveChat(crossing);
    std::vector<ChatRecord> listed { *store().readChat("S"), *store().readChat("B"), *store().readChat("Y") };
    std::vector<std::string> parents;
    for (const auto& [parent, revision] : store().missingParentChats(listed))
        parents.push_back(parent.id);
    EXPECT_EQ(parents, std::vector<std::string> { "A" });
}

TEST_F(ChatListingTests, NormalizationOrdersMigratesAndWritesBackOnce)
{
    ChatRecord legacy = chat("A");
    legacy.maxOutputTokens = 32'000;
    store().saveChat(legacy, 700);
    ChatRecord titled = chat("B");
    titled.backgroundTask = "session-title";
    titled.maxOutputTokens = 50;
    store().saveChat(titled, 800);
    ChatRecord orphan = chat("C");
    orphan.profileID = "unknown";
    store().saveChat(orphan, 900);

    const std::vector<ChatRecord> chats = store().listChats({ profile(8'000, 16'000) });
    EXPECT_EQ(idsOf(chats), (std::vector<std::string> { "C", "B", "A" }));
    const ChatRecord a = *store().readChat("A");
    EXPECT_EQ(a.modelOutputLimit, 32'000);
    EXPECT_EQ(a.maxOutputTokens, 7'999);
    EXPECT_EQ(a.outputBudgetVersion, 1);
    EXPECT_EQ(a.sidebarOrder, 700);
    EXPECT_EQ(rowRevision("chat", "A"), 700);
    EXPECT_EQ(store().readChat("B")->maxOutputTokens, 50);
    EXPECT_EQ(store().readChat("B")->outputBudgetVersion, 1);
    EXPECT_FALSE(store().readChat("C")->outputBudgetVersion);

    ChatRecord tiny = chat("D");
    tiny.maxOutputTokens = 100;
    tiny.contextWindow = 1;
    store().saveChat(tiny, 1000);
    store().listChats({ profile(8'000, 16'000) });
    EXPECT_EQ(store().readChat("D")->maxOutputTokens, 1);
}

TEST_F(ChatListingTests, LiveChatsAndReadsLeaveTombstonedChatsOut)
{
    const std::string gone = "00000000-0000-4000-8000-0000000000D1";
    store().saveChat(chat("A"));
    store().saveChat(chat(gone));
    store().recordFamilyDeletion({ SessionDeletionRecord { gone, gone, "W1", {}, {}, {} } }, false);
    putRow("chat", "mismatch", R"({"id":"other","workspaceID":"W1","title":"t","profileID":"P1"})", 1);
    const MetadataStore::LiveChats live = store().listLiveChats();
    EXPECT_EQ(live.chats.size(), 1u);
    EXPECT_EQ(live.ids, (std::set<std::string> { "A", "mismatch" }));
    EXPECT_EQ(idsOf(store().readChats({ "A", "A", gone, "none", "mismatch" }, {})), std::vector<std::string> { "A" });
}

TEST_F(ChatListingTests, TheOwnerOfAJournalFile)
{
    const std::filesystem::path journal = temp.write("journals/a.jsonl", "{}\n");
    ChatRecord owner = chat("A");
    owner.path = journal.string();
    store().saveChat(owner);
    ChatRecord imported = chat("I");
    imported.path = journal.string();
    imported.imported = true;
    store().saveChat(imported);
    EXPECT_EQ(store().chatForJournalFile(journal, root)->id, "A");
    const std::filesystem::path hardLink = temp.path() / "link.jsonl";
    std::filesystem::create_hard_link(journal, hardLink);
    EXPECT_EQ(store().chatForJournalFile(hardLink, root)->path, journal.string());
    EXPECT_EQ(store().chatForJournalFile(temp.write("other.jsonl", ""), root), std::nullopt);
    EXPECT_STORE_ERROR(store().chatForJournalFile(temp.path(), root), unreadableRecord);
    // A chat without a path owns its default journal.
    const std::filesystem::path defaultJournal = temp.write("state/Workspaces/W1/Sessions/B.jsonl", "");
    store().saveChat(chat("B"));
    EXPECT_EQ(store().chatForJournalFile(defaultJournal, root)->id, "B");
    ChatRecord twin = chat("T");
    twin.path = journal.string();
    store().saveChat(twin);
    EXPECT_STORE_ERROR(store().chatForJournalFile(journal, root), invalidRecord);
}

TEST_F(ChatListingTests, SideChatAncestry)
{
    store().saveChat(chat("A"));
    store().saveChat(side("S", "A"));
    store().saveChat(side("S2", "S"));
    ChatRecord fork = chat("F");
    fork.parentSessionID = "A";
    store().saveChat(fork);
    store().saveChat(chat("Z", "W2"));
    store().saveChat(side("E", "Z"));
    store().saveChat(side("L1", "L2"));
    store().saveChat(side("L2", "L1"));
    putRow("chat", "U", "{broken", 1);
    store().saveChat(side("V", "U"));
    auto ancestry = store().sideChatAncestry();
    EXPECT_EQ(ancestry["W1"]["S"], std::vector<std::string> { "A" });
    EXPECT_EQ(ancestry["W1"]["S2"], (std::vector<std::string> { "S", "A" }));
    EXPECT_TRUE(ancestry["W1"]["F"].empty());
    EXPECT_TRUE(ancestry["W1"]["E"].empty());
    EXPECT_FALSE(ancestry["W1"].contains("L1"));
    EXPECT_FALSE(ancestry["W1"].contains("V"));
}

TEST_F(ChatListingTests, SideChatFamilyIncludesKeptSidesBreadthFirst)
{
    store().saveChat(chat("A"));
    store().saveChat(side("b", "A"));
    store().saveChat(side("a", "A"));
    store().saveChat(side("c", "b"));
    ChatRecord imported = side("i", "A");
    imported.imported = true;
    store().saveChat(imported);
    store().upsertRecord("side-keep", "k", JSON::parse(SideKeepIntent { side("k", "A"), {} }.jsonText()), 0, true);
    const std::string gone = "00000000-0000-4000-8000-0000000000D2";
    store().upsertRecord("side-keep", gone, JSON::parse(SideKeepIntent { side(gone, "A"), {} }.jsonText()), 0, true);
    store().upsertRecord("session-deleted", gone, JSON(gone), 0, true);
    std::vector<std::string> family;
    for (const auto& [member, depth] : store().sideChatFamily("A", "W1"))
        family.push_back(member.id + ":" + std::to_string(depth));
    EXPECT_EQ(family, (std::vector<std::string> { "a:1", "b:1", "k:1", "c:2" }));
}

} // namespace
} // namespace quix::app::test
