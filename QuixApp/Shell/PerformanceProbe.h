#pragma once

// Timing samples and counters of benchmark runs. Only when the environment
// variable QUIX_APP_BENCHMARK_OUTPUT names an absolute file does the probe
// keep anything: it then writes everything it holds to that file as one
// JSON document, rewritten at most about once a second while measurements
// arrive. Otherwise every call returns at once.
//
// Threads. The probe lives on the main actor: recording is a few table
// updates there. A write takes copies of the tables and hands the summary,
// the encoding and the file write to the worker pool; at most one write runs
// at a time and requests made meanwhile collapse into one follow-up write.
//
// Pacing. A sample arriving more than a second after the last write starts
// a write at once; otherwise one delayed write is scheduled a second later. Counters never schedule a write of their own: they
// reach the file with the next one, or at once when a second has passed.
//
// The file. Written whole under a temporary name in the same folder, created
// with permissions 0600, then renamed over the output. A failure of any step
// is dropped; the next write starts over from the current tables.

#include "Shell/ReleaseIdentity.h"

#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix {
class WorkerPool;
} // namespace quix

namespace quix::app {

class PerformanceProbe : public std::enable_shared_from_this<PerformanceProbe> {
public:
    struct Environment {
        // The output file; none makes the probe inactive.
        std::optional<std::filesystem::path> output;
        // Uptime, for intervals and the pacing of writes.
        Clock* clock { nullptr };
        // The clock the delayed write sleeps on; it counts through sleep, so
        // a suspend does not hold back a write that was due.
        Clock* flushClock { nullptr };
        // Runs the serialisation and the file write.
        WorkerPool* pool { nullptr };
        // Milliseconds of wall-clock time since the process was launched;
        // none when unknown.
        std::function<std::optional<double>()> millisecondsSinceLaunch;
        // The release identity, read at each write.
        std::function<ReleaseIdentity()> identity;
        int processID { 0 };
    };

    // At most this many samples are kept per metric; one more drops the
    // oldest half.
    static constexpr std::size_t sampleLimit = 8192;

    // The application's probe, made on first use on the main thread from
    // the process environment.
    [[nodiscard]] static PerformanceProbe& shared();

    // True when the environment holds QUIX_APP_BENCHMARK_OUTPUT at all.
    [[nodiscard]] static bool isEnabled();

    // The output file named by `value` of QUIX_APP_BENCHMARK_OUTPUT: only an
    // absolute path counts.
    [[nodiscard]] static std::optional<std::filesystem::path> outputFor(const char* value);

    explicit PerformanceProbe(Environment environment);
    ~PerformanceProbe();

    PerformanceProbe(const PerformanceProbe&) = delete;
    PerformanceProbe& operator=(const PerformanceProbe&) = delete;

    // True when the probe writes an output file; the host supervisor tells
    // each host so.
    [[nodiscard]] bool isActive() const { return environment_.output.has_value(); }

    // Adds a timing sample; negative and non-finite values are ignored.
    void record(const std::string& name, double milliseconds);
    // Adds `value` to a counter.
    void recordCount(const std::string& name, std::int64_t value);

    // After each draw of the workspace window: records the launch-to-first-
    // draw time once.
    void markFirstDraw();
    // A chat was selected (`selection`) or shown.
    void markChatShown(const std::string& sessionID, bool selection);
    // A chat's snapshot was applied; `observedAt` is the uptime in
    // milliseconds at which the oldest host change it holds was observed.
    void markSnapshotApplied(const std::string& sessionID, std::optional<double> observedAt);

    // The document a write would produce now, for tests.
    [[nodiscard]] std::string documentText() const;

private:
    struct Tables {
        std::map<std::string, std::vector<double>> samples;
        std::map<std::string, std::int64_t> totals;
        std::map<std::string, std::int64_t> counters;
    };

    [[nodiscard]] double now() const;
    void scheduleWrite();
    void write();
    [[nodiscard]] static std::string render(const Tables& tables, int processID, const ReleaseIdentity& identity);
    static void writeFile(const std::filesystem::path& output, const std::string& bytes);

    Environment environment_;
    Tables tables_;
    std::map<std::string, double> selections_;
    std::map<std::string, double> visibleSince_;
    double lastWrite_ { 0 };
    bool wroteShell_ { false };
    TaskHandle flushTask_;
    TaskHandle writeTask_;
    bool isWriting_ { false };
    bool pendingWrite_ { false };
};

} // namespace quix::app
