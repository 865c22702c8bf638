#pragma once

// Whether and how the application may quit, and the quit itself.
//
// A quit request is refused while settings are being saved or an image is
// being added, asks before it stops running work, and then saves the
// workspace's pending state step by step before the application ends:
//   1. close the side conversations that were not kept,
//   2. bring pending draft writes to an end,
//   3. write read states, 4. the sidebar state, 5. topics,
//   6. the launch selection, 7. stop every host, 8. the run holds,
//   9. release the history readers' caches, 10. shut the workspace down.
// Every step is bounded, so quitting never hangs: steps 1 to 5 have 5 seconds
// each and missing the limit counts as a failed save; the launch selection
// (5 seconds), the hosts (5 seconds, after which the supervisors have killed
// what did not stop), the run holds (3 seconds) and the readers (5 seconds)
// may miss theirs without stopping the quit. A failed save (steps 1 to 5)
// keeps the application open with every chat, draft and window as it was,
// uncovers the window and says why; quitting may be tried again at once.
//
// While a quit question is open or the sequence runs, further requests are
// answered "later" and start nothing: a second quit never opens a second
// alert or a second sequence.
//
// Everything runs on the main actor; the stale-index cleanup runs on the
// worker pool, started once however many launch paths ask for it.

#include "Shell/QuestionPresenter.h"

#include "Platform/UI/Application.h"
#include "Shell/ShellHost.h"

#include "Concurrency/Clock.h"
#include "Concurrency/Task.h"

#include <functional>
#include <memory>
#include <string>

namespace quix {
class WorkerPool;
}

namespace quix::app::shell {

class ApplicationLifecycle : public ApplicationDelegate {
public:
    using TerminateReply = ApplicationDelegate::TerminateReply;

    ApplicationLifecycle(Clock& clock, WorkerPool& pool, QuestionPresenter& questions);
    ~ApplicationLifecycle() override;

    ApplicationLifecycle(const ApplicationLifecycle&) = delete;
    ApplicationLifecycle& operator=(const ApplicationLifecycle&) = delete;

    // The workspace; held weakly, set by the owner after construction.
    void setModel(std::weak_ptr<ShellHost> model) { model_ = std::move(model); }

    // Replaces the platform's reply to a termination answered "later"
    // (tests install it).
    std::function<void(bool terminate)> answerTermination;
    // The platform's reply to a termination answered "later".
    std::function<void(bool terminate)> replyToTermination;
    // Starts a new quit attempt; by default nothing (the application sets it).
    std::function<void()> retryTermination;

    // Starts removing stale history indexes of the system temporary folder in
    // the background, once per process; later calls do nothing.
    void startStaleIndexCleanup();

    // The launch work; the delegate extends it.
    void applicationDidFinishLaunching() override;
    // Closing the last window never quits.
    [[nodiscard]] bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // The decision on a quit request.
    TerminateReply applicationShouldTerminate() override;
    // Starts the quit sequence (or answers at once where it must not start).
    virtual void beginTermination(const std::shared_ptr<ShellHost>& model);

    [[nodiscard]] bool isTerminating() const { return terminating_; }
    [[nodiscard]] bool isAsking() const { return asking_; }

    // The sentences the user reads.
    static constexpr const char* settingsSavingMessage =
        "Settings are still being saved. Quit again once the save finishes.";
    static constexpr const char* imageImportMessage = "An image is still being added. Quit again once it finishes.";
    static constexpr const char* saveFailedPrefix =
        "Tessel Agent stayed open because your drafts or preferences could not be saved. Resolve the storage error "
        "and try quitting again. ";
    static constexpr const char* storageUnavailable = "Desktop storage is unavailable.";

private:
    void answer(bool terminate);
    void scheduleRetry();
    [[nodiscard]] static Alert confirmationAlert();
    static asio::awaitable<void> resolveSettings(
        std::weak_ptr<ApplicationLifecycle*> self, std::shared_ptr<SettingsEditor> editor);
    static asio::awaitable<void> quitSequence(
        std::weak_ptr<ApplicationLifecycle*> self, std::shared_ptr<ShellHost> model, bool wasPreparing);
    asio::awaitable<std::optional<std::string>> saveWorkspace(std::shared_ptr<ShellHost> model);
    asio::awaitable<void> releaseWorkspace(std::shared_ptr<ShellHost> model);

    Clock& clock_;
    WorkerPool& pool_;
    QuestionPresenter& questions_;
    std::weak_ptr<ShellHost> model_;
    bool terminating_ { false };
    bool asking_ { false };
    bool cleanupStarted_ { false };
    std::vector<TaskHandle> tasks_;
    // Closures scheduled on the main queue and question completions hold
    // this weakly.
    std::shared_ptr<ApplicationLifecycle*> self_ { std::make_shared<ApplicationLifecycle*>(this) };
};

} // namespace quix::app::shell
