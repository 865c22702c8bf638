#include "QuixKit/RunStatusTitle.h"

#include <gtest/gtest.h>

namespace quix::app {
namespace {

TEST(RunStatusTitle, EveryRowOfTheTable)
{
    struct Case {
        const char* status;
        bool opening;
        bool costLimited;
        const char* title;
    };
    const Case cases[] = {
        { "running", true, false, "Opening" },
        { "", true, true, "Opening" },
        { "queued", false, false, "Waiting" },
        { "running", false, false, "Working" },
        { "tool", false, true, "Working" },
        { "stopping", false, false, "Stopping" },
        { "compacting", false, false, "Compacting" },
        { "paused", false, false, "Paused" },
        { "paused", false, true, "Paused \u00B7 cost limit" },
        { "interrupted", false, true, "Interrupted" },
        { "error", false, false, "Failed" },
        { "failed", false, false, "Failed" },
        { "error", false, true, "Stopped \u00B7 cost limit" },
        { "failed", false, true, "Stopped \u00B7 cost limit" },
        { "idle", false, true, "Ready" },
        // Exact comparison: another case is another status.
        { "Running", false, false, "Running" },
        { "rUNNING", false, false, "RUNNING" },
        { "waking", false, false, "Waking" },
        { "\u00DFtatus", false, false, "SStatus" },          // full upper-casing of the first character
        { "e\u0301tat", false, false, "E\u0301tat" },        // the first character is the whole cluster
        { "", false, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.status << "\" opening " << c.opening << " limited " << c.costLimited);
        EXPECT_EQ(runStatusTitle(c.status, c.opening, c.costLimited), c.title);
    }
}

} // namespace
} // namespace quix::app
