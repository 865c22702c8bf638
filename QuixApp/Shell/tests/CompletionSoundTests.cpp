#include "Shell/CompletionSound.h"
#include "Shell/CompletionTrackers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

namespace quix::app::shell {
namespace {

JSON command(const std::string& id, const std::string& state, const std::string& turn = "t1")
{
    return JSON::makeObject({ { "commandId", JSON(id) }, { "turnId", JSON(turn) }, { "state", JSON(state) } });
}

JSON snapshot(std::vector<JSON> commands, std::optional<std::string> epoch = "e1", std::optional<double> endedAt = {})
{
    JSON::Array array(commands.begin(), commands.end());
    JSON value = JSON::makeObject({ { "commands", JSON(std::move(array)) } });
    if (epoch)
        JSON::setMember(value, "monitoring", JSON::makeObject({ { "epoch", JSON(*epoch) } }));
    if (endedAt)
        JSON::setMember(value, "turnMetrics", JSON::makeObject({ { "endedAt", JSON(*endedAt) } }));
    return value;
}

// One snapshot a tracker observes, and whether it must report news then.
struct TrackerStep {
    const char* name;
    JSON snapshot;
    bool baseline;
    bool expected;
};

// Feeds the steps to the tracker in order.
template <typename Tracker, std::size_t N>
void expectSteps(Tracker& tracker, const TrackerStep (&steps)[N])
{
    for (const TrackerStep& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(tracker.observe(step.snapshot, step.baseline), step.expected);
    }
}

TEST(CompletionSound, AtMostOncePerSecond)
{
    double now = 100;
    int plays = 0;
    CompletionSound sound([&] { return now; });
    sound.playback = [&] {
        ++plays;
        return true;
    };
    EXPECT_TRUE(sound.play());
    now = 100.5; // a second chat completing within the second
    EXPECT_FALSE(sound.play());
    now = 101;
    EXPECT_TRUE(sound.play());
    EXPECT_EQ(plays, 2);
}

TEST(CompletionSound, AFailedPlayDoesNotMoveTheLastPlay)
{
    double now = 10;
    bool stillPlaying = true;
    CompletionSound sound([&] { return now; });
    sound.playback = [&] { return !stillPlaying; };
    EXPECT_FALSE(sound.play());
    stillPlaying = false;
    now = 10.2;
    EXPECT_TRUE(sound.play());
}

TEST(CompletionSound, SilentInTestRuns)
{
    ::setenv("QUIX_APP_TESTING", "1", 1);
    CompletionSound sound([] { return 0.0; });
    EXPECT_FALSE(sound.play());
    ::unsetenv("QUIX_APP_TESTING");
}

TEST(SessionCompletionTracker, ReportsNewlyCompletedCommandsOnly)
{
    const TrackerStep steps[] = {
        { "first snapshot is the baseline", snapshot({ command("a", "completed") }), false, false },
        { "same state again", snapshot({ command("a", "completed") }), false, false },
        { "a command starts", snapshot({ command("a", "completed"), command("b", "running") }), false, false },
        { "it completes", snapshot({ command("a", "completed"), command("b", "completed") }), false, true },
        { "completed again is not news", snapshot({ command("a", "completed"), command("b", "completed") }), false, false },
        { "a compaction turn completes", snapshot({ command("b", "completed"), command("c", "completed", "compaction:1") }), false, false },
        { "a new epoch with old completions", snapshot({ command("a", "completed"), command("d", "completed") }, "e2"), false, false },
        { "a baseline observation", snapshot({ command("e", "completed") }, "e2"), true, false },
        { "a failure is no completion", snapshot({ command("e", "completed"), command("f", "failed") }, "e2"), false, false },
        { "no commands array", JSON::makeObject({}), false, false },
        { "a new command completed", snapshot({ command("e", "completed"), command("g", "completed") }, "e2"), false, true },
    };
    auto tracker = SessionCompletionTracker::completions();
    expectSteps(tracker, steps);
}

TEST(SessionCompletionTracker, ComparesOnlyTheLast128Commands)
{
    auto tracker = SessionCompletionTracker::completions();
    std::vector<JSON> commands;
    for (int i = 0; i < 130; ++i)
        commands.push_back(command("c" + std::to_string(i), "running"));
    tracker.observe(snapshot(commands), false);
    // The oldest command completes but lies outside the compared window.
    commands[0] = command("c0", "completed");
    EXPECT_FALSE(tracker.observe(snapshot(commands), false));
    commands[129] = command("c129", "completed");
    EXPECT_TRUE(tracker.observe(snapshot(commands), false));
}

TEST(RunEndTracker, ReportsNewRunEndsAndEndedCommands)
{
    const TrackerStep steps[] = {
        { "first end time is the baseline", snapshot({}, "e1", 10), false, false },
        { "same end time", snapshot({}, "e1", 10), false, false },
        { "a new end time", snapshot({}, "e1", 20), false, true },
        { "a command is cancelled", snapshot({ command("a", "running") }, "e1", 20), false, false },
        { "cancelled counts as an ending", snapshot({ command("a", "cancelled") }, "e1", 20), false, true },
        { "a new epoch resets", snapshot({ command("a", "cancelled") }, "e2", 30), false, false },
        { "then a new end", snapshot({ command("a", "cancelled") }, "e2", 31), false, true },
        { "baseline resets", snapshot({ command("a", "cancelled") }, "e2", 40), true, false },
    };
    auto tracker = RunEndTracker::runEnds();
    expectSteps(tracker, steps);
}

} // namespace
} // namespace quix::app::shell
