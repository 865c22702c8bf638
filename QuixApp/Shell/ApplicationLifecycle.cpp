#include "Shell/ApplicationLifecycle.h"

#include "Platform/Foundation/MainActor.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/WorkerPool.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quix::app::shell {

namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration saveLimit = 5s;
constexpr Clock::Duration runHoldLimit = 3s;

// A step of the sequence that must finish within its limit; missing it is
// the storage failure.
struct StorageUnavailable : std::exception {
    const char* what() const noexcept override { return ApplicationLifecycle::storageUnavailable; }
};

asio::awaitable<void> requireWithin(Clock& clock, Clock::Duration limit, asio::awaitable<void> step)
{
    bool timedOut = false;
    try {
        co_await withTimeout(clock, limit, std::move(step));
    } catch (const TimedOut&) {
        timedOut = true;
    }
    if (timedOut)
        throw StorageUnavailable();
}

asio::awaitable<void> requireFinished(Clock& clock, Clock::Duration limit, asio::awaitable<bool> save)
{
    bool finished = false;
    try {
        finished = co_await withTimeout(clock, limit, std::move(save));
    } catch (const TimedOut&) {
        finished = false;
    }
    if (!finished)
        throw StorageUnavailable();
}

// A step whose outcome the quit does not consult: its limit only keeps the
// quit from waiting longer.
template<class T>
asio::awaitable<void> allowWithin(Clock& clock, Clock::Duration limit, asio::awaitable<T> step, const char* name)
{
    try {
        co_await withTimeout(clock, limit, std::move(step));
    } catch (const TimedOut&) {
        std::fprintf(stderr, "Quit: %s did not finish in time\n", name);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quit: %s failed: %s\n", name, error.what());
    }
}

} // namespace

ApplicationLifecycle::ApplicationLifecycle(Clock& clock, WorkerPool& pool, QuestionPresenter& questions)
    : clock_(clock)
    , pool_(pool)
    , questions_(questions)
{
}

ApplicationLifecycle::~ApplicationLifecycle()
{
    for (const TaskHandle& task : tasks_)
        task.cancel();
}

void ApplicationLifecycle::startStaleIndexCleanup()
{
    if (cleanupStarted_)
        return;
    cleanupStarted_ = true;
    auto model = model_.lock();
    if (!model)
        return;
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error)
        temporary = "/tmp";
    auto cleanup = [](WorkerPool& pool, std::shared_ptr<ShellHost> model, std::filesystem::path folder) -> asio::awaitable<void> {
        auto work = [model, folder] { model->removeStaleHistoryIndexes(folder); };
        co_await onBackground(pool, std::move(work));
    };
    tasks_.push_back(spawnTask(mainExecutor(), cleanup(pool_, std::move(model), std::move(temporary)), "stale index cleanup"));
}

void ApplicationLifecycle::applicationDidFinishLaunching()
{
    startStaleIndexCleanup();
}

void ApplicationLifecycle::answer(bool terminate)
{
    if (answerTermination) {
        auto reply = answerTermination;
        reply(terminate);
        return;
    }
    if (replyToTermination) {
        auto reply = replyToTermination;
        reply(terminate);
    }
}

void ApplicationLifecycle::scheduleRetry()
{
    MainQueue::shared().async([weak = std::weak_ptr<ApplicationLifecycle*>(self_)] {
        auto self = weak.lock();
        if (self && (*self)->retryTermination)
            (*self)->retryTermination();
    });
}

Alert ApplicationLifecycle::confirmationAlert()
{
    Alert alert;
    alert.messageText = "Stop active work and quit?";
    alert.informativeText = "Saved chats and side conversations remain available when you reopen Tessel Agent.";
    alert.addButton("Stop and Quit");
    alert.addButton("Cancel");
    return alert;
}

ApplicationLifecycle::TerminateReply ApplicationLifecycle::applicationShouldTerminate()
{
    if (terminating_ || asking_)
        return TerminateReply::Later;
    auto model = model_.lock();
    if (!model)
        return TerminateReply::Now;
    const auto editors = model->settingsEditors();
    for (const auto& editor : editors) {
        if (editor->isSaving()) {
            model->setError(settingsSavingMessage);
            return TerminateReply::Cancel;
        }
    }
    for (const auto& editor : editors) {
        if (editor->unsavedSections().empty())
            continue;
        asking_ = true;
        tasks_.push_back(spawnTask(mainExecutor(), resolveSettings(self_, editor), "resolve unsaved settings"));
        return TerminateReply::Later;
    }
    if (model->hasAttachmentImports()) {
        model->setError(imageImportMessage);
        return TerminateReply::Cancel;
    }
    if (model->hasActiveWork()) {
        asking_ = true;
        std::weak_ptr<ShellHost> weakModel = model;
        const bool shown = questions_.showAlert(confirmationAlert(),
            [weak = std::weak_ptr<ApplicationLifecycle*>(self_), weakModel](int response) {
                auto self = weak.lock();
                if (!self)
                    return;
                ApplicationLifecycle& lifecycle = **self;
                lifecycle.asking_ = false;
                auto model = weakModel.lock();
                if (response == Alert::firstButtonReturn && model) {
                    lifecycle.beginTermination(model);
                    return;
                }
                lifecycle.answer(false);
            });
        if (!shown) {
            // Another question is on screen; this quit waits for nothing.
            asking_ = false;
            return TerminateReply::Cancel;
        }
        return TerminateReply::Later;
    }
    beginTermination(model);
    return TerminateReply::Later;
}

asio::awaitable<void> ApplicationLifecycle::resolveSettings(
    std::weak_ptr<ApplicationLifecycle*> weak, std::shared_ptr<SettingsEditor> editor)
{
    bool resolved = false;
    try {
        resolved = co_await editor->resolveUnsavedChanges();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Quit: resolving unsaved settings failed: %s\n", error.what());
    }
    auto self = weak.lock();
    if (!self)
        co_return;
    ApplicationLifecycle& lifecycle = **self;
    lifecycle.asking_ = false;
    lifecycle.answer(false);
    if (resolved)
        lifecycle.scheduleRetry();
}

void ApplicationLifecycle::beginTermination(const std::shared_ptr<ShellHost>& model)
{
    for (const auto& editor : model->settingsEditors()) {
        if (editor->isSaving() || !editor->unsavedSections().empty()) {
            answer(false);
            scheduleRetry();
            return;
        }
    }
    if (model->hasAttachmentImports()) {
        model->setError(imageImportMessage);
        answer(false);
        return;
    }
    terminating_ = true;
    const bool wasPreparing = model->installPreparing();
    model->setInstallPreparing(true);
    tasks_.push_back(spawnTask(mainExecutor(), quitSequence(self_, model, wasPreparing), "quit"));
}

asio::awaitable<std::optional<std::string>> ApplicationLifecycle::saveWorkspace(std::shared_ptr<ShellHost> model)
{
    std::optional<std::string> failure;
    try {
        co_await requireWithin(clock_, saveLimit, model->closeUnkeptSides());
        co_await requireWithin(clock_, saveLimit, model->flushDraftWrites());
        co_await requireFinished(clock_, saveLimit, model->flushReadStates(5.0));
        co_await requireFinished(clock_, saveLimit, model->flushSidebarState(5.0));
        co_await requireFinished(clock_, saveLimit, model->flushTopics(5.0));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return failure;
}

asio::awaitable<void> ApplicationLifecycle::releaseWorkspace(std::shared_ptr<ShellHost> model)
{
    co_await allowWithin(clock_, saveLimit, model->flushLaunchSelection(5.0), "the launch selection");
    co_await allowWithin(clock_, saveLimit, model->stopAllHosts(), "stopping the hosts");
    co_await allowWithin(clock_, runHoldLimit, model->flushRunHolds(3.0), "the run holds");
    co_await allowWithin(clock_, saveLimit, model->cancelHistorySearches(), "releasing the history readers");
    model->shutDown();
}

asio::awaitable<void> ApplicationLifecycle::quitSequence(
    std::weak_ptr<ApplicationLifecycle*> weak, std::shared_ptr<ShellHost> model, bool wasPreparing)
{
    ApplicationLifecycle* lifecycle = *weak.lock();
    const auto failure = co_await lifecycle->saveWorkspace(model);
    auto self = weak.lock();
    if (!self)
        co_return;
    lifecycle = *self;
    if (failure) {
        lifecycle->terminating_ = false;
        model->setInstallPreparing(wasPreparing);
        model->setError(std::string(saveFailedPrefix) + *failure);
        lifecycle->answer(false);
        co_return;
    }
    co_await lifecycle->releaseWorkspace(model);
    self = weak.lock();
    if (!self)
        co_return;
    (*self)->answer(true);
}

} // namespace quix::app::shell
