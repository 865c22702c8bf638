#include "Conversation/EditPreparationIndex.h"

#include "QuixTestSupport/Matchers.h"
#include "Values/Digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quix {
namespace {

using test::ThrowsAgentError;

const std::string preserved = " History is preserved; no edit was applied.";
const std::string unavailable = "The user message is unavailable or belongs to an abandoned branch." + preserved;

ChatMessage message(std::string id, std::string role, bool eligible = true)
{
    ChatMessage m(std::move(role), { textContentPart("text of " + id) });
    m.id = std::move(id);
    m.replayEligible = eligible;
    return m;
}

std::vector<ChatMessage> chat()
{
    return { message("u1", "user"), message("a1", "assistant"), message("u2", "user"), message("a2", "assistant") };
}

TEST(EditPreparationIndex, TimelineDigestHashesTheIdsJoinedByALineFeed)
{
    EXPECT_EQ(EditPreparationIndex::timelineDigest({ "a", "b" }), sha256Hex("a\nb"));
    EXPECT_EQ(EditPreparationIndex::timelineDigest({ "u1" }), sha256Hex("u1"));
    EXPECT_EQ(EditPreparationIndex::timelineDigest({}), sha256Hex(""));
}

TEST(EditPreparationIndex, FindsASentUserMessageWithItsTimelineAndPrefix)
{
    const std::vector<ChatMessage> history = chat();
    const EditPreparationIndex::Source second = EditPreparationIndex::find("u2", history, history);
    EXPECT_EQ(second.message, history[2]);
    EXPECT_EQ(second.sourceTimeline, sha256Hex("u1\na1\nu2\na2"));
    EXPECT_EQ(second.sourcePrefix, sha256Hex("u1\na1\nu2"));

    // The first message's prefix is the digest of its id alone.
    const EditPreparationIndex::Source first = EditPreparationIndex::find("u1", history, history);
    EXPECT_EQ(first.sourcePrefix, sha256Hex("u1"));
    EXPECT_EQ(first.sourceTimeline, second.sourceTimeline);

    // Rows the transcript no longer shows take no part in the digests.
    const std::vector<ChatMessage> visible { history[0], history[2] };
    EXPECT_EQ(EditPreparationIndex::find("u2", history, visible).sourceTimeline, sha256Hex("u1\nu2"));
}

TEST(EditPreparationIndex, Refusals)
{
    struct Case {
        const char* name;
        std::string messageID;
        std::vector<ChatMessage> history;
        std::optional<std::vector<ChatMessage>> visible; // the history when none
        std::string message;
    };
    std::vector<ChatMessage> ineligible = chat();
    ineligible[2].replayEligible = false;
    std::vector<ChatMessage> duplicated = chat();
    duplicated.push_back(message("u1", "user"));
    const std::vector<ChatMessage> plain = chat();
    const std::vector<Case> cases {
        { "not in the chat", "u9", plain, std::nullopt, unavailable },
        { "an assistant reply", "a1", plain, std::nullopt, unavailable },
        { "not replayed to the model", "u2", ineligible, std::nullopt, unavailable },
        { "no longer shown", "u1", plain, std::vector<ChatMessage> { plain[2], plain[3] }, unavailable },
        { "a row shown twice", "u2", { plain[2] }, std::vector<ChatMessage> { plain[2], plain[2] },
            unavailable },
        { "an earlier row without source", "u2", { plain[2], plain[3] }, plain,
            "Missing historical source: u1." + preserved },
        { "two history messages of one id", "u2", duplicated, plain, "Duplicate historical identities." + preserved },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ChatMessage>& visible = c.visible ? *c.visible : c.history;
        EXPECT_THAT([&] { (void)EditPreparationIndex::find(c.messageID, c.history, visible); },
            ThrowsAgentError("edit_target", c.message));
    }
}

TEST(EditPreparationIndex, AHistoryOverTheNodeLimitMakesEveryMessageUnavailable)
{
    std::vector<ChatMessage> history;
    history.reserve(EditPreparationIndex::nodeLimit + 1);
    for (std::size_t index = 0; index < EditPreparationIndex::nodeLimit; ++index) {
        ChatMessage m("user", {});
        m.id = "m" + std::to_string(index);
        history.push_back(std::move(m));
    }
    EXPECT_NO_THROW((void)EditPreparationIndex::find("m0", history, { history[0] }));
    ChatMessage extra("user", {});
    extra.id = "extra";
    history.push_back(extra);
    EXPECT_THAT([&] { (void)EditPreparationIndex::find("m0", history, { history[0] }); },
        ThrowsAgentError("edit_target", unavailable));
}

} // namespace
} // namespace quix
