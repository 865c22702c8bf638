#include "Shell/PerformanceProbe.h"

#include "Platform/Foundation/ContinuousClock.h"
#include "Platform/Foundation/MainActor.h"
#include "Platform/Foundation/Places.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/WorkerPool.h"
#include "Files/FileDescriptor.h"
#include "Files/FileOperations.h"
#include "Values/JSON.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quix::app {

namespace {

constexpr double writeInterval = 1000;
constexpr std::size_t pendingTableLimit = 128;

const char* const methodText =
    "Native input metrics run from the native edit event to the text view's draw, with Send excluded; snapshot "
    "metrics run from a chat selection, or from the oldest unsent host change, to the application of the "
    "transcript snapshot, and end before deferred layout and display, so they are not visible paint; a native "
    "draw is a paint opportunity, not physical scan-out; the statistics are bounded, computed off the main "
    "thread, and log no content.";

// Milliseconds since this process started, from its start time in /proc
// (clock ticks since boot) and the boot clock, which counts through sleep.
std::optional<double> processAgeMilliseconds()
{
    std::ifstream in("/proc/self/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Field 22 of the line is the start time; the stream starts at field 3.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    const double ticks = std::strtod(field.c_str(), nullptr);
    const double start = ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double now = std::chrono::duration<double, std::milli>(bootTimeNow()).count();
    return now - start;
}

double percentile(const std::vector<double>& sorted, double q)
{
    const auto count = static_cast<std::ptrdiff_t>(sorted.size());
    auto index = static_cast<std::ptrdiff_t>(std::ceil(static_cast<double>(count) * q)) - 1;
    index = std::clamp<std::ptrdiff_t>(index, 0, count - 1);
    return sorted[static_cast<std::size_t>(index)];
}

// Pretty-printed JSON, keys sorted by their bytes, two spaces per level.
void renderPretty(const JSON& value, int depth, std::string& out)
{
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
    if (const auto* object = value.objectIfAny()) {
        if (object->empty()) {
            out += "{}";
            return;
        }
        std::map<std::string, const JSON*> sorted;
        for (const auto& member : object->members())
            sorted.emplace(member.key, &member.value);
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : sorted) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent + JSON::encodedText(JSON(key)) + " : ";
            renderPretty(*member, depth + 1, out);
        }
        out += "\n" + closing + "}";
        return;
    }
    if (const auto* array = value.arrayIfAny()) {
        if (array->empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (i)
                out += ",\n";
            out += indent;
            renderPretty((*array)[i], depth + 1, out);
        }
        out += "\n" + closing + "]";
        return;
    }
    out += JSON::encodedText(value);
}

asio::awaitable<void> flushLater(std::weak_ptr<PerformanceProbe> weak, Clock* clock, std::function<void()> write)
{
    try {
        co_await clock->sleepFor(std::chrono::seconds(1));
    } catch (const Cancelled&) {
        co_return;
    }
    if (weak.lock())
        write();
}

} // namespace

PerformanceProbe& PerformanceProbe::shared()
{
    static SystemClock clock;
    static ContinuousClock flushClock;
    static WorkerPool pool(1, 8);
    static const std::shared_ptr<PerformanceProbe> probe = [] {
        Environment environment;
        environment.output = outputFor(std::getenv("QUIX_APP_BENCHMARK_OUTPUT"));
        environment.clock = &clock;
        environment.flushClock = &flushClock;
        environment.pool = &pool;
        environment.millisecondsSinceLaunch = processAgeMilliseconds;
        environment.identity = [] { return ReleaseIdentity::loadBundle(Places::current()); };
        environment.processID = static_cast<int>(::getpid());
        return std::make_shared<PerformanceProbe>(std::move(environment));
    }();
    return *probe;
}

bool PerformanceProbe::isEnabled()
{
    return std::getenv("QUIX_APP_BENCHMARK_OUTPUT") != nullptr;
}

std::optional<std::filesystem::path> PerformanceProbe::outputFor(const char* value)
{
    if (!value || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

PerformanceProbe::PerformanceProbe(Environment environment)
    : environment_(std::move(environment))
{
}

PerformanceProbe::~PerformanceProbe()
{
    flushTask_.cancel();
}

double PerformanceProbe::now() const
{
    return std::chrono::duration<double, std::milli>(environment_.clock->now().time_since_epoch()).count();
}

void PerformanceProbe::record(const std::string& name, double milliseconds)
{
    if (!isActive() || !std::isfinite(milliseconds) || milliseconds < 0)
        return;
    tables_.totals[name] += 1;
    auto& samples = tables_.samples[name];
    if (samples.size() >= sampleLimit)
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(sampleLimit / 2));
    samples.push_back(milliseconds);
    scheduleWrite();
}

void PerformanceProbe::recordCount(const std::string& name, std::int64_t value)
{
    if (!isActive())
        return;
    tables_.counters[name] += value;
    if (now() - lastWrite_ > writeInterval)
        write();
}

void PerformanceProbe::markFirstDraw()
{
    if (!isActive() || wroteShell_ || !environment_.millisecondsSinceLaunch)
        return;
    const auto sinceLaunch = environment_.millisecondsSinceLaunch();
    if (!sinceLaunch)
        return;
    wroteShell_ = true;
    record("coldShellLaunchToFirstDrawMs", *sinceLaunch);
}

void PerformanceProbe::markChatShown(const std::string& sessionID, bool selection)
{
    if (!isActive())
        return;
    if (selections_.size() > pendingTableLimit)
        selections_.clear();
    if (visibleSince_.size() > pendingTableLimit)
        visibleSince_.clear();
    const double time = now();
    if (selection)
        selections_[sessionID] = time;
    visibleSince_[sessionID] = time;
}

void PerformanceProbe::markSnapshotApplied(const std::string& sessionID, std::optional<double> observedAt)
{
    if (!isActive())
        return;
    const double time = now();
    if (auto found = selections_.find(sessionID); found != selections_.end()) {
        const double start = found->second;
        selections_.erase(found);
        record("chatSelectionToSnapshotMs", time - start);
    }
    if (!observedAt)
        return;
    // Changes that arrived while the chat was not shown are not measured.
    if (auto found = visibleSince_.find(sessionID); found != visibleSince_.end()) {
        if (*observedAt >= found->second)
            record("oldestForegroundDeltaToSnapshotMs", time - *observedAt);
        return;
    }
    if (*observedAt >= 0)
        record("oldestForegroundDeltaToSnapshotMs", time - *observedAt);
}

void PerformanceProbe::scheduleWrite()
{
    if (now() - lastWrite_ > writeInterval) {
        write();
        return;
    }
    if (!flushTask_.isEmpty())
        return;
    std::weak_ptr<PerformanceProbe> weak = weak_from_this();
    flushTask_ = spawnTask(mainExecutor(),
        flushLater(weak, environment_.flushClock, [weak] {
            if (auto probe = weak.lock()) {
                probe->flushTask_ = {};
                probe->write();
            }
        }),
        "performance probe flush");
}

namespace {

asio::awaitable<void> writeInBackground(std::weak_ptr<PerformanceProbe> weak, WorkerPool* pool,
    std::function<void()> work, std::function<void()> finished)
{
    try {
        co_await onBackground(*pool, std::move(work));
    } catch (const WorkerPoolFull&) {
        // Dropped like any failed write; the next write starts over.
    }
    if (weak.lock())
        finished();
}

} // namespace

void PerformanceProbe::write()
{
    if (!isActive())
        return;
    flushTask_.cancel();
    flushTask_ = {};
    if (isWriting_) {
        pendingWrite_ = true;
        return;
    }
    lastWrite_ = now();
    pendingWrite_ = false;
    isWriting_ = true;
    auto tables = std::make_shared<Tables>(tables_);
    const int processID = environment_.processID;
    const auto identity = environment_.identity ? environment_.identity() : ReleaseIdentity { "Unknown", "Unknown", {} };
    const auto output = *environment_.output;
    std::weak_ptr<PerformanceProbe> weak = weak_from_this();
    auto work = [tables, processID, identity, output] { writeFile(output, render(*tables, processID, identity)); };
    auto finished = [weak] {
        auto probe = weak.lock();
        probe->isWriting_ = false;
        probe->writeTask_ = {};
        if (probe->pendingWrite_)
            probe->write();
    };
    writeTask_ = spawnTask(mainExecutor(), writeInBackground(weak, environment_.pool, std::move(work), std::move(finished)),
        "performance probe write");
}

std::string PerformanceProbe::documentText() const
{
    const auto identity = environment_.identity ? environment_.identity() : ReleaseIdentity { "Unknown", "Unknown", {} };
    return render(tables_, environment_.processID, identity);
}

std::string PerformanceProbe::render(const Tables& tables, int processID, const ReleaseIdentity& identity)
{
    JSON::Object samples;
    JSON::Object metrics;
    for (const auto& [name, values] : tables.samples) {
        JSON::Array list;
        for (double value : values)
            list.emplace_back(value);
        samples.set(name, JSON(std::move(list)));
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            continue;
        metrics.set(name, JSON::makeObject({
                              { "retainedSamples", JSON(sorted.size()) },
                              { "p50", JSON(percentile(sorted, 0.50)) },
                              { "p95", JSON(percentile(sorted, 0.95)) },
                              { "p99", JSON(percentile(sorted, 0.99)) },
                              { "max", JSON(sorted.back()) },
                          }));
    }
    JSON::Object totals;
    for (const auto& [name, total] : tables.totals)
        totals.set(name, JSON(static_cast<long long>(total)));
    JSON::Object counters;
    for (const auto& [name, value] : tables.counters)
        counters.set(name, JSON(static_cast<long long>(value)));
    const JSON document = JSON::makeObject({
        { "build", JSON(identity.build) },
        { "counters", JSON(std::move(counters)) },
        { "method", JSON(methodText) },
        { "metrics", JSON(std::move(metrics)) },
        { "pid", JSON(processID) },
        { "samples", JSON(std::move(samples)) },
        { "totalSamples", JSON(std::move(totals)) },
        { "version", JSON(identity.version) },
    });
    std::string text;
    renderPretty(document, 0, text);
    text += "\n";
    return text;
}

void PerformanceProbe::writeFile(const std::filesystem::path& output, const std::string& bytes)
{
    // Created 0600 and never widened: the permissions hold from the first
    // byte, and no chmod runs on a file someone may have swapped meanwhile.
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about the
    // chained form at -O2.
    std::string name = ".";
    name += output.filename().string();
    name += ".new-";
    name += std::to_string(::getpid());
    const auto temporary = output.parent_path() / name;
    ::unlink(temporary.c_str());
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return;
    if (Files::writeAll(fd.get(), bytes.data(), bytes.size()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    fd.reset();
    if (::rename(temporary.c_str(), output.c_str()) != 0)
        ::unlink(temporary.c_str());
}

} // namespace quix::app
