#include "Shell/PerformanceProbe.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WorkerPool.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/JSON.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;

namespace quix::app {
namespace {

struct ProbeTest : ::testing::Test {
    // Uptime starts well past the first second, as it does on a machine.
    VirtualClock clock { Clock::TimePoint(std::chrono::hours(1)) };
    MainQueue queue { clock };
    WorkerPool pool { 1, 8 };
    quix::test::TempDir dir;
    std::filesystem::path output = dir.path() / "probe.json";

    std::shared_ptr<PerformanceProbe> makeProbe(std::optional<std::filesystem::path> file)
    {
        PerformanceProbe::Environment environment;
        environment.output = std::move(file);
        environment.clock = &clock;
        environment.flushClock = &clock;
        environment.pool = &pool;
        environment.millisecondsSinceLaunch = [] { return std::optional<double>(1234.5); };
        environment.identity = [] { return ReleaseIdentity { "1.4.0", "1203", std::nullopt }; };
        environment.processID = 4242;
        return std::make_shared<PerformanceProbe>(std::move(environment));
    }

    // The output file as JSON; null when there is none.
    JSON written() const
    {
        std::ifstream in(output);
        if (!in)
            return JSON();
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return JSON::parse(bytes.str());
    }

    static const JSON& at(const JSON& document, std::initializer_list<std::string_view> path)
    {
        const JSON* value = &document;
        for (auto key : path)
            value = &JSON::member(*value, key);
        return *value;
    }
};

TEST_F(ProbeTest, OnlyAnAbsoluteOutputPathActivatesIt)
{
    EXPECT_EQ(PerformanceProbe::outputFor(nullptr), std::nullopt);
    EXPECT_EQ(PerformanceProbe::outputFor("probe.json"), std::nullopt);
    EXPECT_EQ(PerformanceProbe::outputFor(""), std::nullopt);
    EXPECT_EQ(PerformanceProbe::outputFor("/tmp/probe.json"), std::filesystem::path("/tmp/probe.json"));

    auto probe = makeProbe(std::nullopt);
    EXPECT_FALSE(probe->isActive());
    probe->record("menuActivityProjectionMs", 3);
    probe->recordCount("sessionSelectionCalls", 1);
    queue.runUntilIdle();
    EXPECT_EQ(written(), JSON());
    EXPECT_EQ(at(JSON::parse(probe->documentText()), { "totalSamples" }), JSON(JSON::Object {}));
}

TEST_F(ProbeTest, TheFirstSampleIsWrittenAtOnceAndTheNextWithTheDelayedWrite)
{
    auto probe = makeProbe(output);
    probe->record("menuActivityProjectionMs", 7);
    queue.runUntilIdle();
    auto document = written();
    EXPECT_EQ(at(document, { "samples", "menuActivityProjectionMs" }), JSON::makeArray({ JSON(7) }));
    EXPECT_EQ(at(document, { "metrics", "menuActivityProjectionMs" }),
        JSON::makeObject({ { "retainedSamples", JSON(1) }, { "p50", JSON(7) }, { "p95", JSON(7) }, { "p99", JSON(7) },
            { "max", JSON(7) } }));
    EXPECT_EQ(at(document, { "build" }), JSON("1203"));
    EXPECT_EQ(at(document, { "version" }), JSON("1.4.0"));
    EXPECT_EQ(at(document, { "pid" }), JSON(4242));

    clock.advance(10ms);
    probe->record("menuActivityProjectionMs", 9);
    queue.runUntilIdle();
    EXPECT_EQ(at(written(), { "totalSamples", "menuActivityProjectionMs" }), JSON(1));
    clock.advance(999ms);
    queue.runUntilIdle();
    EXPECT_EQ(at(written(), { "totalSamples", "menuActivityProjectionMs" }), JSON(1));
    clock.advance(1ms);
    queue.runUntilIdle();
    EXPECT_EQ(at(written(), { "totalSamples", "menuActivityProjectionMs" }), JSON(2));

    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(ProbeTest, CountersWithinASecondWaitForTheNextWrite)
{
    auto probe = makeProbe(output);
    probe->record("deltaToNativeSnapshotMs", 1);
    queue.runUntilIdle();
    clock.advance(500ms);
    probe->recordCount("sessionSelectionCalls", 2);
    queue.runUntilIdle();
    EXPECT_EQ(at(written(), { "counters" }), JSON(JSON::Object {}));
    clock.advance(600ms);
    probe->recordCount("sessionSelectionCalls", 1);
    queue.runUntilIdle();
    EXPECT_EQ(at(written(), { "counters", "sessionSelectionCalls" }), JSON(3));
}

TEST_F(ProbeTest, KeepsAtMostTheSampleLimitAndIgnoresBadValues)
{
    auto probe = makeProbe(output);
    for (int i = 0; i < 8193; ++i)
        probe->record("openingFillStepMs", i);
    probe->record("openingFillStepMs", -1);
    probe->record("openingFillStepMs", std::numeric_limits<double>::infinity());
    probe->record("openingFillStepMs", std::numeric_limits<double>::quiet_NaN());
    const auto document = JSON::parse(probe->documentText());
    EXPECT_EQ(at(document, { "totalSamples", "openingFillStepMs" }), JSON(8193));
    EXPECT_EQ(at(document, { "metrics", "openingFillStepMs", "retainedSamples" }), JSON(4097));
    EXPECT_EQ(JSON::arrayElements(at(document, { "samples", "openingFillStepMs" })).front(), JSON(4096));
    EXPECT_EQ(at(document, { "metrics", "openingFillStepMs", "max" }), JSON(8192));
    queue.runUntilIdle();
}

TEST_F(ProbeTest, WritesRequestedDuringAWriteCollapseIntoOne)
{
    auto probe = makeProbe(output);
    probe->record("a", 1);           // starts a write
    clock.advance(1001ms);
    probe->record("a", 2);           // a write is running: one follow-up
    clock.advance(1001ms);
    probe->record("a", 3);           // still the same follow-up
    queue.runUntilIdle();
    EXPECT_EQ(at(written(), { "totalSamples", "a" }), JSON(3));
}

TEST_F(ProbeTest, AFailedWriteIsDroppedAndTheNextStartsOverFromTheTables)
{
    output = dir.path() / "later" / "probe.json";
    auto probe = makeProbe(output);
    probe->record("a", 1);
    queue.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(output.parent_path()));
    std::filesystem::create_directory(output.parent_path());
    clock.advance(1001ms);
    probe->record("a", 2);
    queue.runUntilIdle();
    EXPECT_EQ(at(written(), { "samples", "a" }), JSON::makeArray({ JSON(1), JSON(2) }));
}

TEST_F(ProbeTest, SelectionAndForegroundTimesFollowWhatWasShown)
{
    auto probe = makeProbe(std::nullopt);
    auto active = makeProbe(output);
    const double start = std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count();

    active->markSnapshotApplied("never-selected", std::nullopt);
    active->markChatShown("chat", true);
    clock.advance(40ms);
    // A change observed before the chat was shown is not measured.
    active->markSnapshotApplied("chat", start - 5);
    auto document = JSON::parse(active->documentText());
    EXPECT_EQ(at(document, { "samples", "chatSelectionToSnapshotMs" }), JSON::makeArray({ JSON(40) }));
    EXPECT_TRUE(JSON::isNull(at(document, { "samples", "oldestForegroundDeltaToSnapshotMs" })));

    clock.advance(10ms);
    active->markSnapshotApplied("chat", start + 45);
    // A chat never shown: measured when the observation time is not negative.
    active->markSnapshotApplied("background", start + 48);
    active->markSnapshotApplied("background", -1);
    document = JSON::parse(active->documentText());
    EXPECT_EQ(at(document, { "totalSamples", "chatSelectionToSnapshotMs" }), JSON(1));
    EXPECT_EQ(at(document, { "samples", "oldestForegroundDeltaToSnapshotMs" }), JSON::makeArray({ JSON(5), JSON(2) }));

    active->markFirstDraw();
    active->markFirstDraw();
    document = JSON::parse(active->documentText());
    EXPECT_EQ(at(document, { "samples", "coldShellLaunchToFirstDrawMs" }), JSON::makeArray({ JSON(1234.5) }));
    queue.runUntilIdle();
}

} // namespace
} // namespace quix::app
