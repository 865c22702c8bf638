// Command identity, repeats, the running-command limit and read cancellation.

#include "ServiceHarness.h"

#include <gtest/gtest.h>

namespace quix {
namespace {

using test::failureOf;
using test::ServiceHarness;
using test::text;

JSON retry(int maxRetries)
{
    return JSON::makeObject({ { "enabled", JSON(true) }, { "maxRetries", JSON(maxRetries) }, { "baseDelayMs", JSON(100) } });
}

TEST(NativeHostServiceAdmission, ClassifiesReadsAndMutations)
{
    for (const char* read : { "runtime.info", "clock.sync", "display.result.read", "session.history", "debug.raw-events",
             "session.content.anything", "session.import.inspect", "mcp.describe" })
        EXPECT_TRUE(NativeHostService::isReadCommand(read)) << read;
    for (const char* mutation : { "retry.configure", "workspace.open", "turn.submit", "turn.stop", "debug.mode",
             "session.import.continue", "session.contents", "unknown.method" })
        EXPECT_FALSE(NativeHostService::isReadCommand(mutation)) << mutation;
    EXPECT_TRUE(NativeHostService::isCancellableRead("session.history"));
    EXPECT_TRUE(NativeHostService::isCancellableRead("session.version.page"));
    EXPECT_FALSE(NativeHostService::isCancellableRead("session.versions"));
}

TEST(NativeHostServiceAdmission, ARepeatedMutationGetsItsFirstReplyByteForByte)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("m-1", "retry.configure", retry(5)));
    ASSERT_EQ(host.outputs.size(), 1u);
    const std::string first = host.outputs.front().encodedIfAny()->bytes;
    host.outputs.clear();

    // Same frame with its members in another order: same fingerprint.
    JSON reordered = JSON::makeObject({ { "params", retry(5) }, { "method", JSON("retry.configure") },
        { "commandId", JSON("m-1") }, { "hostEpoch", JSON(host.service->hostEpoch()) }, { "kind", JSON("command") },
        { "v", JSON(1) } });
    host.send(reordered);
    ASSERT_EQ(host.outputs.size(), 1u);
    EXPECT_EQ(host.outputs.front().encodedIfAny()->bytes, first);
    host.outputs.clear();

    // The repeat did not run again: the settings stay those of the first.
    host.send(host.commandFrame("m-2", "retry.configure", retry(7)));
    host.send(host.commandFrame("m-1", "retry.configure", retry(5)));
    std::vector<JSON> replies = host.take();
    ASSERT_EQ(replies.size(), 2u);
    host.send(host.commandFrame("r-1", "runtime.info"));
    EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(JSON::member(host.takeOne(), "result"), "retry"), "maxRetries")), 7);
}

TEST(NativeHostServiceAdmission, AFailedMutationReplyIsKeptLikeASuccessfulOne)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("bad", "retry.configure", retry(11)));
    const JSON first = host.takeOne();
    EXPECT_EQ(failureOf(first), "invalid_params: Retry settings need enabled, maxRetries 0–10 and baseDelayMs from 1 to 60000");
    host.send(host.commandFrame("bad", "retry.configure", retry(11)));
    EXPECT_EQ(host.takeOne(), first);
}

TEST(NativeHostServiceAdmission, ReusingAnIDWithOtherArgumentsIsAConflict)
{
    ServiceHarness host;
    host.handshake();

    // While the first instance runs.
    host.sendTogether({ host.commandFrame("m-1", "retry.configure", retry(1)), host.commandFrame("m-1", "retry.configure", retry(2)) });
    std::vector<JSON> replies = host.take();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(failureOf(replies[0]), "command_conflict: Command identity reused with different arguments");
    EXPECT_EQ(JSON::member(replies[1], "ok"), JSON(true));

    // While its reply is kept, for a mutation and for a read alike.
    host.send(host.commandFrame("m-1", "retry.configure", retry(3)));
    EXPECT_EQ(failureOf(host.takeOne()), "command_conflict: Command identity reused with different arguments");
    host.send(host.commandFrame("m-1", "runtime.info"));
    EXPECT_EQ(failureOf(host.takeOne()), "command_conflict: Command identity reused with different arguments");
}

TEST(NativeHostServiceAdmission, ARepeatOfARunningCommandIsAbsorbed)
{
    ServiceHarness host;
    host.handshake();
    host.sendTogether({ host.commandFrame("m-1", "retry.configure", retry(1)), host.commandFrame("m-1", "retry.configure", retry(1)),
        host.commandFrame("r-1", "runtime.info"), host.commandFrame("r-1", "runtime.info") });
    const std::vector<JSON> replies = host.take();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(text(replies[0], "commandId"), "m-1");
    EXPECT_EQ(text(replies[1], "commandId"), "r-1");
}

TEST(NativeHostServiceAdmission, AFinishedReadFreesItsID)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("r-1", "runtime.info"));
    host.send(host.commandFrame("r-1", "clock.sync"));
    const std::vector<JSON> replies = host.take();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(JSON::member(JSON::member(replies[1], "result"), "monotonic").numberIfAny());

    // A mutation may take over an id a read used; a read can never take over
    // a mutation's.
    host.send(host.commandFrame("r-1", "retry.configure", retry(4)));
    EXPECT_EQ(JSON::member(host.takeOne(), "ok"), JSON(true));
}

TEST(NativeHostServiceAdmission, RepeatsPastTheKeptRepliesAreRefusedNotReplayed)
{
    ServiceHarness host;
    host.handshake();
    const JSON first = host.commandFrame("first", "retry.configure", retry(1));
    host.send(first);
    for (int i = 0; i < 512; ++i)
        host.send(host.commandFrame("later-" + std::to_string(i), "retry.configure", retry(2)));
    host.outputs.clear();

    host.send(first);
    EXPECT_EQ(failureOf(host.takeOne()),
        "command_result_expired: Previously observed mutation will not be replayed; reconcile session state");
    host.send(host.commandFrame("first", "retry.configure", retry(9)));
    EXPECT_EQ(failureOf(host.takeOne()),
        "command_conflict: Previously observed mutation will not be replayed; reconcile session state");
    host.send(host.commandFrame("first", "runtime.info"));
    EXPECT_EQ(failureOf(host.takeOne()),
        "command_conflict: Previously observed mutation will not be replayed; reconcile session state");
    // The newest kept reply is still repeated.
    host.send(host.commandFrame("later-511", "retry.configure", retry(2)));
    EXPECT_EQ(JSON::member(host.takeOne(), "ok"), JSON(true));
}

TEST(NativeHostServiceAdmission, MutationsPastTheLedgerWindowAreRefusedByTombstone)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("first", "retry.configure", retry(1)));
    for (int i = 0; i < 4096; ++i)
        host.send(host.commandFrame("later-" + std::to_string(i), "retry.configure", retry(2)));
    host.outputs.clear();
    host.send(host.commandFrame("first", "retry.configure", retry(1)));
    EXPECT_EQ(failureOf(host.takeOne()),
        "command_result_expired: Command identity matches an expired mutation tombstone (or a conservative hash "
        "collision); reconcile session state before any new action");
}

TEST(NativeHostServiceAdmission, The33rdRunningCommandIsRefusedButTurnStopIsAdmitted)
{
    ServiceHarness host;
    host.handshake();
    std::vector<JSON> frames;
    for (int i = 0; i < 33; ++i)
        frames.push_back(host.commandFrame("c-" + std::to_string(i), "runtime.info"));
    frames.push_back(host.commandFrame("stop", "turn.stop", JSON::makeObject({ { "sessionId", JSON("s-1") } })));
    host.sendTogether(std::move(frames));

    std::map<std::string, std::string> outcomes;
    for (const JSON& reply : host.take())
        outcomes[text(reply, "commandId")] = JSON::member(reply, "ok") == JSON(true) ? "ok" : failureOf(reply);
    ASSERT_EQ(outcomes.size(), 34u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(outcomes["c-" + std::to_string(i)], "ok") << i;
    EXPECT_EQ(outcomes["c-32"], "host_busy: Too many concurrent commands");
    // Admitted beyond the limit, it then meets the router's guards.
    EXPECT_EQ(outcomes["stop"], "workspace_required: Open a workspace first");

    // The refused command was not recorded and may be sent again.
    host.send(host.commandFrame("c-32", "runtime.info"));
    EXPECT_EQ(JSON::member(host.takeOne(), "ok"), JSON(true));
}

TEST(NativeHostServiceAdmission, RepeatsOfKeptRepliesCountAgainstTheLimit)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("kept", "retry.configure", retry(1)));
    const JSON keptReply = host.takeOne();

    std::vector<JSON> frames;
    for (int i = 0; i < 32; ++i)
        frames.push_back(host.commandFrame("c-" + std::to_string(i), "runtime.info"));
    frames.push_back(host.commandFrame("kept", "retry.configure", retry(1)));
    host.sendTogether(std::move(frames));
    const std::vector<JSON> replies = host.take();
    ASSERT_EQ(replies.size(), 33u);
    EXPECT_EQ(text(replies[0], "commandId"), "kept");
    EXPECT_EQ(failureOf(replies[0]), "host_busy: Too many concurrent commands");

    // Below the limit, every repeat of a burst gets the kept reply.
    host.sendTogether({ host.commandFrame("kept", "retry.configure", retry(1)), host.commandFrame("kept", "retry.configure", retry(1)),
        host.commandFrame("kept", "retry.configure", retry(1)) });
    const std::vector<JSON> repeated = host.take();
    ASSERT_EQ(repeated.size(), 3u);
    for (const JSON& reply : repeated)
        EXPECT_EQ(reply, keptReply);
}

TEST(NativeHostServiceAdmission, EveryRepeatOfAKeptReplyGetsItByteForByte)
{
    ServiceHarness host;
    host.handshake();
    host.send(host.commandFrame("kept", "retry.configure", retry(1)));
    ASSERT_EQ(host.outputs.size(), 1u);
    const std::string first = host.outputs.front().encodedIfAny()->bytes;
    host.outputs.clear();

    // Handed over together, as frames of one read are, with a command of
    // another id between them.
    host.sendTogether({ host.commandFrame("kept", "retry.configure", retry(1)), host.commandFrame("kept", "retry.configure", retry(1)),
        host.commandFrame("other", "runtime.info"), host.commandFrame("kept", "retry.configure", retry(1)) });
    std::vector<std::string> repeats;
    for (const HostOutput& output : host.outputs) {
        const std::string& bytes = output.encodedIfAny()->bytes;
        if (text(JSON::parse(bytes), "commandId") == "kept")
            repeats.push_back(bytes);
    }
    EXPECT_EQ(host.outputs.size(), 4u);
    EXPECT_EQ(repeats, std::vector<std::string>(3, first));
}

// "café" with a precomposed é, and with e and a combining acute accent.
const std::string composedID = "caf\u00e9";
const std::string decomposedID = "cafe\u0301";

TEST(NativeHostServiceAdmission, EitherNormalisationFormOfAnIDNamesTheSameMutation)
{
    struct Case { const char* name; std::size_t laterMutations; const char* failure; };
    const Case cases[] = {
        {"while its reply is kept", 0, nullptr},
        {"past the kept replies", 512,
            "command_result_expired: Previously observed mutation will not be replayed; reconcile session state"},
        {"past the ledger window", 4096,
            "command_result_expired: Command identity matches an expired mutation tombstone (or a conservative hash "
            "collision); reconcile session state before any new action"},
    };
    for (const auto& c : cases) {
        for (const auto& [sent, resent] : { std::pair(decomposedID, composedID), std::pair(composedID, decomposedID) }) {
            SCOPED_TRACE(std::string(c.name) + (sent == composedID ? ", sent composed" : ", sent decomposed"));
            ServiceHarness host;
            host.handshake();
            host.send(host.commandFrame(sent, "retry.configure", retry(1)));
            const JSON first = host.takeOne();
            for (std::size_t i = 0; i < c.laterMutations; ++i)
                host.send(host.commandFrame("later-" + std::to_string(i), "retry.configure", retry(2)));
            host.outputs.clear();

            host.send(host.commandFrame(resent, "retry.configure", retry(1)));
            const JSON reply = host.takeOne();
            if (!c.failure) {
                EXPECT_EQ(JSON::member(reply, "result"), JSON::member(first, "result"));
            } else {
                EXPECT_EQ(failureOf(reply), c.failure);
            }
            // Never run again: the settings stay those of the last command that ran.
            host.send(host.commandFrame("info", "runtime.info"));
            EXPECT_EQ(JSON::integerValue(JSON::member(JSON::member(JSON::member(host.takeOne(), "result"), "retry"), "maxRetries")),
                c.laterMutations == 0 ? 1 : 2);
        }
    }
}

TEST(NativeHostServiceAdmission, ReadCancelAnswersTheCancellableReadAsCancelled)
{
    ServiceHarness host;
    host.handshake();
    auto history = [&](const std::string& id, std::optional<std::string> token) {
        JSON frame = host.commandFrame(id, "session.history", JSON::makeObject({ { "sessionId", JSON("s-1") } }));
        if (token)
            JSON::setMember(frame, "readToken", JSON(*token));
        return frame;
    };
    auto cancel = [&](const std::string& requestId, const std::string& token, std::string epoch) {
        return JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("read.cancel") }, { "hostEpoch", JSON(std::move(epoch)) },
            { "requestId", JSON(requestId) }, { "readToken", JSON(token) } });
    };
    const std::string epoch = host.service->hostEpoch();

    host.sendTogether({ history("h-1", "t-1"), cancel("h-1", "t-1", epoch) });
    EXPECT_EQ(failureOf(host.takeOne()), "command_cancelled: The superseded read was cancelled");

    struct Case { const char* name; JSON read; JSON cancelFrame; };
    const Case ignored[] = {
        {"wrong token", history("h-2", "t-2"), cancel("h-2", "other", epoch)},
        {"unknown request", history("h-3", "t-3"), cancel("h-x", "t-3", epoch)},
        {"stale epoch", history("h-4", "t-4"), cancel("h-4", "t-4", "OLD")},
        {"read without a token", history("h-5", std::nullopt), cancel("h-5", "", epoch)},
        {"token of 129 bytes", history("h-6", std::string(129, 't')), cancel("h-6", std::string(129, 't'), epoch)},
    };
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        host.sendTogether({ c.read, c.cancelFrame });
        EXPECT_EQ(failureOf(host.takeOne()), "workspace_required: Open a workspace first");
    }

    // A cancel after the reply does nothing.
    host.send(history("h-7", "t-7"));
    host.send(cancel("h-7", "t-7", epoch));
    EXPECT_EQ(failureOf(host.takeOne()), "workspace_required: Open a workspace first");
}

TEST(NativeHostServiceAdmission, ReadCancelIsIgnoredBeforeTheHandshake)
{
    ServiceHarness host;
    host.send(JSON::makeObject({ { "v", JSON(1) }, { "kind", JSON("read.cancel") }, { "hostEpoch", JSON(host.service->hostEpoch()) },
        { "requestId", JSON("x") }, { "readToken", JSON("t") } }));
    EXPECT_TRUE(host.outputs.empty());
}

} // namespace
} // namespace quix
