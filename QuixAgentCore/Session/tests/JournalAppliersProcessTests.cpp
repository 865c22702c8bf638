// A replay must not depend on what the process did before it. The slimming
// task runs in a process that may never have opened a chat; the chat it
// slims must still keep its spend, in the journal and in the checkpoint the
// slimming writes, so that the next opening does not seed it again.

#include "Session/AgentSession.h"

#include "Journal/JournalCheckpoint.h"
#include "QuixTestSupport/HelperProcess.h"
#include "JournalFixture.h"
#include "QuixTestSupport/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <sys/wait.h>

namespace quix {
namespace {

using test::JournalAppender;
using test::SessionHarness;

struct HelperRun {
    int status { -1 };
    std::string output;
};

// Runs the helper program to its end and collects what it printed.
HelperRun runHelper(std::vector<std::string> arguments)
{
    test::HelperProcess helper(QUIX_SESSION_TEST_HELPER, std::move(arguments));
    HelperRun run;
    run.output = helper.readToEnd();
    const int status = helper.wait();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::size_t costRecords(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::size_t count = 0;
    std::string line;
    while (std::getline(stream, line)) {
        if (line.find("\"quix-app.cost.v1\"") != std::string::npos)
            ++count;
    }
    return count;
}

TEST(JournalAppliersInAFreshProcess, ASlimmedChatKeepsItsSpendAndIsNotSeededAgain)
{
    SessionHarness h;
    test::TempDir trash;
    test::ScopedVariable dataHome("XDG_DATA_HOME", trash.path().c_str());
    const std::filesystem::path file = test::createChat(h);
    SessionSpend seed;
    seed.usd = 1.25;
    seed.reported = 3;
    seed.unreported = 1;
    {
        AgentSession::OpenParameters p = h.parameters();
        p.journalPath = file.string();
        p.spendSeed = seed;
        auto session = h.open(std::move(p));
        h.await(session->close());
    }
    {
        // Superseded state records to slim away, and a context record after
        // which the slimming's replay captures a checkpoint.
        JournalAppender appender(file);
        appender.message(test::message("U1", "user", "hello"));
        appender.state(test::stateData());
        appender.state(test::stateData());
        appender.append(JSON::makeObject({
            { "type", JSON("custom") },
            { "customType", JSON("quix-app.native.context.v1") },
            { "data", JSON::makeObject({ { "ids", JSON::makeArray({ "U1" }) } }) },
        }));
        appender.state(test::stateData());
    }
    ASSERT_EQ(costRecords(file), 1u);

    const HelperRun run = runHelper({ "slim", file.string(), "s-1" });
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_NE(run.output.find("\"slimmed\":true"), std::string::npos) << run.output;

    const std::optional<JournalCheckpoint> sidecar = JournalCheckpoint::read(file);
    ASSERT_TRUE(sidecar);
    const JSON helper = JSON::parse(sidecar->helper);
    EXPECT_EQ(JSON::boolValue(JSON::member(helper, "spendTracked")), true);
    EXPECT_EQ(JSON::encodedText(JSON::member(helper, "spend")), R"({"reported":3,"unreported":1,"usd":1.25})");

    AgentSession::OpenParameters p = h.parameters();
    p.journalPath = file.string();
    p.spendSeed = seed;
    auto session = h.open(std::move(p));
    h.on(session, [&seed](AgentSession& s) {
        EXPECT_TRUE(s.spendTracked());
        EXPECT_EQ(s.spend(), seed);
    });
    h.await(session->close());
    EXPECT_EQ(costRecords(file), 1u);
}

} // namespace
} // namespace quix
