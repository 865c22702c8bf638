#include "Session/CostPauseClock.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace quix
