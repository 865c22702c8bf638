#pragma once

// The application's side of updating itself: whether an updater exists,
// when it checks, whether "Check for Updates…" may start a check, and the
// decision to postpone installing until running chats are paused.
//
// The updater (the engine that reads the signed feed, downloads and
// installs) asks two questions in this order before it installs: whether the
// application should relaunch afterwards (shouldRelaunch), and then offers to
// wait (postponeRelaunch) with a continuation. The continuation is always
// called, exactly once, with proceed or abort: abort when the user cancelled
// the pause or anything on the way failed, so that a cancelled update
// installs nothing. After an abort the next relaunch question is answered no.
//
// No updater exists when the release's update configuration is invalid, in
// test runs (QUIX_APP_TESTING=1) or under the platform's test runner; "Check
// for Updates…" then stays disabled.

#include "Shell/QuestionPresenter.h"

#include "Platform/Foundation/Cancellable.h"

#include "Concurrency/Task.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app::shell {

class UpdateController;

// The update engine the controller drives.
class Updater {
public:
    virtual ~Updater() = default;
    // Throws with the reason when the updater cannot start.
    virtual void start() = 0;
    virtual void setAutomaticallyChecksForUpdates(bool automatic) = 0;
    virtual void checkForUpdates() = 0;
    // The current value first, then every change.
    [[nodiscard]] virtual Cancellable observeCanCheckForUpdates(std::function<void(bool)> changed) = 0;
};

class UpdateController {
public:
    struct Hooks {
        std::function<bool()> hasActiveWork { [] { return false; } };
        std::function<bool()> acquireBarrier { [] { return true; } };
        std::function<asio::awaitable<void>()> prepareForInstall;
        std::function<void()> releaseBarrier { [] {} };
        std::function<void(const std::string&)> reportFailure { [](const std::string&) {} };
        std::function<asio::awaitable<void>()> pauseActiveWork;
        std::function<int()> runningChats { [] { return 0; } };
        std::function<int()> runningToolCalls { [] { return 0; } };
    };

    // `configurationError` is the release identity's; `makeUpdater` builds the
    // engine with this controller as its delegate (not called when no
    // updater may exist).
    UpdateController(std::optional<std::string> configurationError, QuestionPresenter& questions,
        const std::function<std::unique_ptr<Updater>(UpdateController&)>& makeUpdater);
    ~UpdateController();

    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    Hooks hooks;
    // Replaces the updater's check (tests).
    std::function<void()> startCheckForTesting;
    // Told when canCheckForUpdates changes.
    std::function<void()> canCheckChanged;

    [[nodiscard]] bool hasUpdater() const { return updater_ != nullptr; }
    [[nodiscard]] bool canCheckForUpdates() const { return canCheckForUpdates_; }
    [[nodiscard]] bool isPausing() const { return pausing_; }

    void configure(bool automaticChecks, bool start);
    void checkNow();

    // The updater's questions, in this order, before an install.
    bool shouldRelaunch();
    // Always accepts; `continuation` is called later with true (install) or
    // false (install nothing).
    bool postponeRelaunch(std::function<void(bool proceed)> continuation);
    void updaterDidAbort();
    void updateCycleDidFinish(bool withError);

    static constexpr const char* anotherQuestion = "Answer the question already on screen first.";

private:
    static asio::awaitable<void> postpone(
        std::weak_ptr<UpdateController*> self, bool pause, std::function<void(bool)> continuation);
    asio::awaitable<bool> confirmPause();

    QuestionPresenter& questions_;
    std::optional<std::string> configurationError_;
    std::unique_ptr<Updater> updater_;
    bool canCheckForUpdates_ { false };
    bool started_ { false };
    bool rejectNextInstall_ { false };
    bool pauseBeforeRelaunch_ { false };
    bool pausing_ { false };
    std::vector<TaskHandle> tasks_;
    std::shared_ptr<UpdateController*> self_ { std::make_shared<UpdateController*>(this) };
    Cancellable observation_;
};

class ShellHost;

// Binds the controller's hooks to the workspace, held weakly: a workspace
// that is gone answers false, 0 or nothing.
void bindUpdateHooks(UpdateController& controller, const std::shared_ptr<ShellHost>& model);

} // namespace quix::app::shell
