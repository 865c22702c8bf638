#include "Accounting/CostPauseClock.h"

#include <gtest/gtest.h>

#include <functional>

namespace quix {
namespace {

// A caller that could take a clock's lock could hold it while it takes
// another session's; the clock never hands it out.
template<class Clock>
concept HandsOutItsLock = requires(const Clock& clock) { clock.mutex(); };
static_assert(!HandsOutItsLock<CostPauseClock>);

TEST(CostPauseClock, AnUpdateSetsOnlyTheMembersItCarries)
{
    CostPauseClock clock;
    CostPauseClock::Update first;
    first.pauses = 2;
    first.stops = 5;
    clock.update(first);
    CostPauseClock::Update second;
    second.paused = true;
    second.resumes = 1;
    clock.update(second);

    const CostPauseGeneration generation = clock.generation();
    EXPECT_EQ(generation.clock, &clock);
    EXPECT_EQ(generation.pauses, 2);
    EXPECT_EQ(generation.resumes, 1);
    EXPECT_EQ(generation.stops, 5);
    EXPECT_TRUE(generation.paused);
}

TEST(CostPauseClock, GenerationsCompareByClockPausesAndResumes)
{
    CostPauseClock clock;
    CostPauseClock other;
    const CostPauseGeneration before = clock.generation();
    CostPauseClock::Update stopAndPause;
    stopAndPause.stops = 3;
    stopAndPause.paused = true;
    clock.update(stopAndPause);
    EXPECT_EQ(clock.generation(), before);
    EXPECT_NE(other.generation(), before);
    CostPauseClock::Update resume;
    resume.resumes = 1;
    clock.update(resume);
    EXPECT_NE(clock.generation(), before);
}

TEST(CostPauseClock, FlagsStartLiveAcceptingAndNotClosing)
{
    CostPauseClock clock;
    EXPECT_TRUE(clock.isLive());
    EXPECT_TRUE(clock.isAccepting());
    EXPECT_FALSE(clock.isClosing());
    clock.setLive(false);
    clock.setAccepting(false);
    clock.setClosing(true);
    EXPECT_FALSE(clock.isLive());
    EXPECT_FALSE(clock.isAccepting());
    EXPECT_TRUE(clock.isClosing());
}

CostPauseClock::Update pausesTo(std::int64_t pauses, std::int64_t resumes, std::int64_t stops)
{
    CostPauseClock::Update update;
    update.pauses = pauses;
    update.resumes = resumes;
    update.stops = stops;
    return update;
}

TEST(CostPauseGeneration, CurrentnessAfterEachChange)
{
    struct Case {
        const char* name;
        std::function<void(CostPauseClock&)> change;
        bool current;
        bool currentIgnoringPauses;
        bool currentStop;
    };
    const Case cases[] = {
        { "nothing changed", [](CostPauseClock&) {}, true, true, true },
        { "a pause", [](CostPauseClock& c) { c.update(pausesTo(1, 0, 0)); }, false, true, false },
        { "a release", [](CostPauseClock& c) { c.update(pausesTo(0, 1, 0)); }, false, false, false },
        { "a stop", [](CostPauseClock& c) { c.update(pausesTo(0, 0, 1)); }, true, true, false },
        { "the paused flag alone", [](CostPauseClock& c) {
             CostPauseClock::Update u;
             u.paused = true;
             c.update(u);
         },
            true, true, true },
        { "the chat ended", [](CostPauseClock& c) { c.markEnded(); }, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CostPauseClock clock;
        const CostPauseGeneration generation = clock.generation();
        c.change(clock);
        EXPECT_EQ(generation.isCurrent(false), c.current);
        EXPECT_EQ(generation.isCurrent(true), c.currentIgnoringPauses);
        EXPECT_EQ(generation.isCurrentStop(), c.currentStop);
    }
}

TEST(CostPauseGeneration, PausedIfCurrentIsFalseForAStaleGeneration)
{
    CostPauseClock clock;
    const CostPauseGeneration before = clock.generation();
    CostPauseClock::Update pause = pausesTo(1, 0, 0);
    pause.paused = true;
    clock.update(pause);
    EXPECT_FALSE(before.pausedIfCurrent());
    EXPECT_TRUE(clock.generation().pausedIfCurrent());
    clock.markEnded();
    EXPECT_FALSE(clock.generation().pausedIfCurrent());
}

TEST(CostPauseGeneration, PerformIfCurrentRunsTheBodyUnderTheLockOnlyWhileCurrent)
{
    CostPauseClock clock;
    const CostPauseGeneration generation = clock.generation();
    bool ran = false;
    // The body may read the same clock again: the lock is recursive.
    EXPECT_TRUE(generation.performIfCurrent(false, true, [&] { ran = !clock.isPaused(); }));
    EXPECT_TRUE(ran);

    CostPauseClock::Update paused;
    paused.paused = true;
    clock.update(paused);
    ran = false;
    EXPECT_FALSE(generation.performIfCurrent(false, true, [&] { ran = true; }));
    EXPECT_TRUE(generation.performIfCurrent(false, false, [&] { ran = true; }));
    EXPECT_TRUE(ran);

    clock.update(pausesTo(0, 1, 0));
    ran = false;
    EXPECT_FALSE(generation.performIfCurrent(true, false, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(CostPauseGeneration {}.performIfCurrent(true, false, [&] { ran = true; }));
}

TEST(CostPauseClock, AClosedChatAcceptsNoWorkThoughLiveAndNotClosing)
{
    CostPauseClock clock;
    EXPECT_TRUE(clock.acceptsWork());
    clock.setAccepting(false);
    EXPECT_TRUE(clock.isLive());
    EXPECT_FALSE(clock.isClosing());
    EXPECT_FALSE(clock.acceptsWork());
    clock.setAccepting(true);
    clock.markClosing();
    EXPECT_FALSE(clock.acceptsWork());
}

TEST(CostPauseClock, BothLockedTakesTheSameClockTwice)
{
    CostPauseClock root;
    CostPauseClock own;
    int ran = 0;
    CostPauseClock::withBothLocked(root, own, [&] { ran += root.isPaused() ? 0 : 1; });
    CostPauseClock::withBothLocked(own, own, [&] { ran += own.isPaused() ? 0 : 1; });
    EXPECT_EQ(ran, 2);
}

TEST(SidePauseIntent, DecodesOnlyANonEmptyIdAndABoolFlag)
{
    EXPECT_EQ(SidePauseIntent::decode(JSON::makeObject({ { "id", JSON("r-1") }, { "paused", JSON(true) } })),
        (SidePauseIntent { "r-1", true }));
    EXPECT_FALSE(SidePauseIntent::decode(JSON::makeObject({ { "id", JSON("") }, { "paused", JSON(true) } })));
    EXPECT_FALSE(SidePauseIntent::decode(JSON::makeObject({ { "id", JSON("r-1") }, { "paused", JSON(1) } })));
}

} // namespace
} // namespace quix
