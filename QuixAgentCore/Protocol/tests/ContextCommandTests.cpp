// The context preview's life on the service's virtual clock: the expiry task,
// the read that comes too late, and a context change that drops the preview.

#include "ChatHarness.h"

#include "Context/ContextPreviewCommands.h"
#include "Context/ContextReport.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace quix {
namespace {

using test::ChatHarness;
using test::failureOf;
using test::resultOf;
using test::text;

using namespace std::chrono_literals;

const std::string expiredOrReplaced
    = "context_preview_expired: This context snapshot expired or was replaced. Refresh to inspect the current context.";

JSON revisionParams(const std::string& revision)
{
    return JSON::makeObject({ { "revision", JSON(revision) } });
}

TEST(ContextCommands, ThePreviewLivesThreeHundredSecondsFromItsMakingHoweverOftenItIsRead)
{
    ChatHarness h;
    const std::string revision = text(resultOf(h.onChat("context.preview")), "revision");
    h.advance(150s);
    (void)resultOf(h.onChat("context.preview.read", revisionParams(revision)));
    h.advance(149s);
    (void)resultOf(h.onChat("context.preview.read", revisionParams(revision)));
    h.advance(1s);
    EXPECT_EQ(failureOf(h.onChat("context.preview.read", revisionParams(revision))), expiredOrReplaced);
}

TEST(ContextCommands, TheExpiryTaskOfAReplacedPreviewLeavesTheNewerOneAlone)
{
    ChatHarness h;
    (void)resultOf(h.onChat("context.preview"));
    h.advance(200s);
    const std::string newer = text(resultOf(h.onChat("context.preview")), "revision");
    h.advance(150s);
    (void)resultOf(h.onChat("context.preview.read", revisionParams(newer)));
}

TEST(ContextCommands, AReadLaterThanTheLifetimeDropsThePreviewAndSaysItExpired)
{
    ChatHarness h;
    const std::string revision = text(resultOf(h.onChat("context.preview")), "revision");
    const JSON params = revisionParams(revision);
    const std::string failures = h.onSession([&params](AgentSession& s) {
        const Clock::TimePoint made = s.preparedContext()->preparedAt;
        std::string seen;
        (void)ContextPreviewCommands::read(s, params, made + 300s);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                (void)ContextPreviewCommands::read(s, params, made + 301s);
            } catch (const AgentError& error) {
                seen += error.code + ": " + error.message + "\n";
            }
        }
        return seen;
    });
    EXPECT_EQ(failures,
        "context_preview_expired: This context snapshot expired. Refresh to inspect the current context.\n" + expiredOrReplaced + "\n");
}

TEST(ContextCommands, AContextChangeDropsThePreview)
{
    ChatHarness h;
    const std::string revision = text(resultOf(h.onChat("context.preview")), "revision");
    const std::uint64_t before = h.onSession([](AgentSession& s) { return s.contextMutation(); });
    h.onSession([](AgentSession& s) {
        s.markContextChanged("input-changed");
        return 0;
    });
    EXPECT_EQ(failureOf(h.onChat("context.preview.read", revisionParams(revision))), expiredOrReplaced);
    // The next preview records the new context revision.
    const JSON page = resultOf(h.onChat("context.preview"));
    EXPECT_EQ(JSON::member(page, "replayRevision"), JSON(before + 1));
}

TEST(ContextCommands, TheInputBindingFollowsTheSettingsNotTheDraft)
{
    ChatHarness h;
    const JSON plain = resultOf(h.onChat("context.preview"));
    const JSON drafted = resultOf(h.onChat("context.preview", JSON::makeObject({ { "text", JSON("draft") } })));
    EXPECT_EQ(text(plain, "inputBinding"), text(drafted, "inputBinding"));
    const JSON otherModel = resultOf(h.onChat("context.preview", JSON::makeObject({ { "thinkingLevel", JSON("high") } })));
    EXPECT_NE(text(plain, "inputBinding"), text(otherModel, "inputBinding"));
}

TEST(ContextCommands, AnIdleChatsStateIsTheNextInputAndItsRevisionMovesWithTheContext)
{
    ChatHarness h;
    const auto read = [&h] {
        return h.onSession([](AgentSession& s) {
            return std::make_pair(ContextReport::contextStateRevision(s), ContextReport::contextState(s));
        });
    };
    const auto [revision, state] = read();
    EXPECT_EQ(text(state, "phase"), "next-input");
    EXPECT_EQ(text(state, "sessionID"), ChatHarness::chat);
    EXPECT_EQ(JSON::member(state, "version"), JSON(1));
    EXPECT_TRUE(JSON::isNull(JSON::member(state, "currentRequest")));
    EXPECT_EQ(text(JSON::member(state, "count"), "state"), "pending");
    EXPECT_EQ(read().first, revision);
    h.onSession([](AgentSession& s) {
        s.markContextChanged("input-changed");
        return 0;
    });
    const auto [changed, after] = read();
    EXPECT_EQ(text(after, "reason"), "input-changed");
    const auto piece = [](const std::string& text, int index) {
        std::size_t start = 0;
        for (int i = 0; i < index; ++i)
            start = text.find(':', start) + 1;
        return text.substr(start, text.find(':', start) - start);
    };
    EXPECT_EQ(piece(changed, 0), piece(revision, 0));
    EXPECT_EQ(std::stoull(piece(changed, 1)), std::stoull(piece(revision, 1)) + 1);
    EXPECT_EQ(piece(changed, 3), "next-input");
}

TEST(ContextCommands, AnImageJoinsTheDraftForAModelThatTakesImages)
{
    ChatHarness h;
    test::TempDir folder;
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');
    const std::filesystem::path file = folder.path() / "shot.png";
    std::ofstream(file, std::ios::binary) << png;
    const JSON attachment = JSON::makeObject({ { "path", JSON(file.native()) }, { "mimeType", JSON("image/png") },
        { "bytes", JSON(png.size()) }, { "sha256", JSON(sha256Hex(png)) } });
    const JSON page = resultOf(h.onChat("context.preview", JSON::makeObject({ { "attachments", JSON::makeArray({ attachment }) } })));
    EXPECT_EQ(JSON::member(page, "draftIncluded"), JSON(true));
    EXPECT_EQ(JSON::member(page, "inputItems"), JSON(1));
    const JSON item = resultOf(h.onChat("context.preview.read",
        JSON::makeObject({ { "revision", JSON(text(page, "revision")) }, { "section", JSON("input:0") } })));
    EXPECT_NE(text(item, "text").find("image"), std::string::npos) << text(item, "text");

    // A changed file is refused by the attachment reader before the model's
    // image support is asked.
    std::ofstream(file, std::ios::binary | std::ios::app) << "more";
    EXPECT_EQ(failureOf(h.onChat("context.preview", JSON::makeObject({ { "attachments", JSON::makeArray({ attachment }) } }))),
        "attachment_changed: Selected image changed; select it again");
}

} // namespace
} // namespace quix
