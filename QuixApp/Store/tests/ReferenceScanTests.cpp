// The scans that tell the clean-up of pasted images and tool outputs which
// files the records still name.

#include "StoreFixture.h"

namespace quix::app::test {
namespace {

const std::string image = "pasted-0123abcd-0000-4000-8000-000000000001-0123abcd-0000-4000-8000-000000000002.png";

class ReferenceScanTests : public StoreFixture { };

TEST_F(ReferenceScanTests, ImageNamesInAnyKindCount)
{
    store().upsertRecord("selection", "main", JSON("see " + image + " and more"), 0, true);
    ChatRecord withPath = chat("A");
    withPath.path = "/journals/A.jsonl";
    store().saveChat(withPath);
    store().saveChat(chat("B"));
    const std::filesystem::path defaultJournal = temp.write("state/Workspaces/W1/Sessions/C.jsonl", "");
    store().saveChat(chat("C"));
    ChatRecord retained = chat("R");
    retained.path = "/journals/R.jsonl";
    store().upsertRecord("side-keep-retained", "key", JSON::parse(SideKeepIntent { retained, {} }.jsonText()), 0, true);

    const MetadataStore::PastedImageReferences references = store().pastedImageReferences(root);
    EXPECT_EQ(references.names, std::set<std::string> { image });
    EXPECT_EQ(references.journals,
        (std::set<std::string> { "/journals/A.jsonl", "/journals/R.jsonl", defaultJournal.string() }));
    EXPECT_EQ(references.token, store().referenceToken());
}

TEST_F(ReferenceScanTests, ToolOutputsOfExcludedChatsDoNotCount)
{
    const auto mention = [](const std::string& name) { return JSON("output at tool-output/" + name + " here"); };
    store().upsertRecord("handoff", "X", mention("X/a.log"), 0, true);
    store().saveIntent("pending:X", intent("X", "i", "tool-output/X/b.txt"));
    store().saveIntent("receipt:X", intent("X", "i", "tool-output/X/c.txt"));
    ChatRecord kept = chat("X");
    kept.title = "tool-output/X/d.log";
    store().upsertRecord("side-keep", "X", JSON::parse(SideKeepIntent { kept, {} }.jsonText()), 0, true);
    store().upsertRecord("run-hold", "h", JSON::parse(R"({"tool-output/Y/e.log":[1,{"k":"tool-output/Y/f.txt"}]})"), 0, true);
    store().upsertRecord("run-hold-bootstrap", "v1", JSON("tool-output/Y/g.log"), 0, true);

    const std::set<std::string> candidates { "X/a.log", "X/b.txt", "X/c.txt", "X/d.log", "Y/e.log", "Y/f.txt", "Y/g.log",
        "Y/unused.log" };
    const MetadataStore::ToolOutputReferences all = store().toolOutputReferences(root, candidates, {});
    EXPECT_EQ(all.names.size(), 7u);
    const MetadataStore::ToolOutputReferences some = store().toolOutputReferences(root, candidates, { "X" });
    EXPECT_EQ(some.names, (std::set<std::string> { "X/d.log", "Y/e.log", "Y/f.txt", "Y/g.log" }));
}

TEST_F(ReferenceScanTests, AnUnreadableChatSourceStopsTheScan)
{
    store().database();
    putRow("chat", "bad", "{broken", 1);
    EXPECT_THROW(store().pastedImageReferences(root), AgentError);
    EXPECT_THROW(store().toolOutputReferences(root, {}, {}), AgentError);
}

TEST_F(ReferenceScanTests, AWriteOfAnotherConnectionDuringTheScanMakesItStale)
{
    for (int index = 0; index < 50; ++index)
        store().upsertRecord("selection", "row-" + std::to_string(index), JSON("value"), 0, true);
    // Another instance writes while the scan steps through the rows.
    bool wrote = false;
    auto* self = this;
    std::function<void()> write = [&] {
        if (!wrote) {
            wrote = true;
            self->putRow("selection", "meanwhile", "1", 1);
        }
    };
    sqlite3_progress_handler(
        store().database(), 50,
        [](void* context) {
            (*static_cast<std::function<void()>*>(context))();
            return 0;
        },
        &write);
    EXPECT_STORE_ERROR(store().pastedImageReferences(root), staleRevision);
    sqlite3_progress_handler(store().database(), 0, nullptr, nullptr);
    EXPECT_TRUE(wrote);
    (void)store().pastedImageReferences(root);
}

} // namespace
} // namespace quix::app::test
