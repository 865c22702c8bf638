#include "Shell/UpdateController.h"

#include "Shell/ShellHost.h"

#include "Platform/Foundation/MainActor.h"
#include "Platform/UI/Alert.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/CompletionSignal.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quix::app::shell {

namespace {

// The user cancelled the pause: nothing to report.
struct UpdateDeclined : std::exception {
    const char* what() const noexcept override { return "The update was declined."; }
};

bool updaterForbidden()
{
    const char* testing = std::getenv("QUIX_APP_TESTING");
    return (testing && std::strcmp(testing, "1") == 0) || std::getenv("XCTestConfigurationFilePath");
}

Alert pauseConfirmation(int chats, int toolCalls)
{
    Alert alert;
    if (chats >= 1) {
        alert.messageText = chats == 1 ? "Pause the running chat and install?"
                                       : "Pause " + std::to_string(chats) + " running chats and install?";
        alert.informativeText = "They pause as they do when you quit: a reply that was arriving is kept as it is, "
                                "and a tool call that was cut off is not run again. After the update, each paused "
                                "chat shows Resume. Side chats that were not kept close; what you typed in them "
                                "moves to their chats. Cancel installs nothing and leaves the chats running.";
    } else {
        alert.messageText = toolCalls == 1 ? "A tool call is still running"
            : toolCalls >= 2               ? "Tool calls are still running"
                                           : "Work is still running";
        alert.informativeText = toolCalls >= 1
            ? "Installing stops active Inspector tool calls. A call that was cut off is not run again; check its "
              "effects before trying it again. Cancel installs nothing and leaves the work running."
            : "Installing stops the active background work, including connection tests. Cancel installs nothing "
              "and leaves the work running.";
    }
    alert.addButton("Pause and Install");
    alert.addButton("Cancel");
    return alert;
}

} // namespace

UpdateController::UpdateController(std::optional<std::string> configurationError, QuestionPresenter& questions,
    const std::function<std::unique_ptr<Updater>(UpdateController&)>& makeUpdater)
    : questions_(questions)
    , configurationError_(std::move(configurationError))
{
    hooks.prepareForInstall = []() -> asio::awaitable<void> { co_return; };
    hooks.pauseActiveWork = []() -> asio::awaitable<void> { co_return; };
    if (configurationError_ || updaterForbidden() || !makeUpdater)
        return;
    updater_ = makeUpdater(*this);
    if (!updater_)
        return;
    observation_ = updater_->observeCanCheckForUpdates([weak = std::weak_ptr<UpdateController*>(self_)](bool can) {
        auto self = weak.lock();
        if (!self)
            return;
        UpdateController& controller = **self;
        if (controller.canCheckForUpdates_ == can)
            return;
        controller.canCheckForUpdates_ = can;
        if (controller.canCheckChanged)
            controller.canCheckChanged();
    });
}

UpdateController::~UpdateController()
{
    for (const TaskHandle& task : tasks_)
        task.cancel();
}

void UpdateController::configure(bool automaticChecks, bool start)
{
    if (!updater_)
        return;
    if (!start) {
        updater_->setAutomaticallyChecksForUpdates(false);
        return;
    }
    updater_->setAutomaticallyChecksForUpdates(automaticChecks);
    if (started_)
        return;
    started_ = true;
    try {
        updater_->start();
    } catch (const std::exception& error) {
        started_ = false;
        hooks.reportFailure(std::string("The updater could not start. ") + error.what());
    }
}

void UpdateController::checkNow()
{
    if (startCheckForTesting) {
        startCheckForTesting();
        return;
    }
    if (updater_)
        updater_->checkForUpdates();
}

bool UpdateController::shouldRelaunch()
{
    if (rejectNextInstall_) {
        rejectNextInstall_ = false;
        return false;
    }
    if (hooks.hasActiveWork() || !hooks.acquireBarrier())
        pauseBeforeRelaunch_ = true;
    return true;
}

bool UpdateController::postponeRelaunch(std::function<void(bool proceed)> continuation)
{
    const bool pause = pauseBeforeRelaunch_;
    pauseBeforeRelaunch_ = false;
    tasks_.push_back(spawnTask(mainExecutor(), postpone(self_, pause, std::move(continuation)), "update postponement"));
    return true;
}

void UpdateController::updaterDidAbort()
{
    hooks.releaseBarrier();
}

void UpdateController::updateCycleDidFinish(bool withError)
{
    if (withError)
        hooks.releaseBarrier();
}

asio::awaitable<bool> UpdateController::confirmPause()
{
    auto answered = std::make_shared<CompletionSignal>(mainExecutor());
    auto yes = std::make_shared<bool>(false);
    const bool shown = questions_.showAlert(
        pauseConfirmation(hooks.runningChats(), hooks.runningToolCalls()), [answered, yes](int response) {
            *yes = response == Alert::firstButtonReturn;
            answered->set();
        });
    if (!shown) {
        hooks.reportFailure(anotherQuestion);
        co_return false;
    }
    co_await answered->wait();
    co_return *yes;
}

asio::awaitable<void> UpdateController::postpone(
    std::weak_ptr<UpdateController*> weak, bool pause, std::function<void(bool)> continuation)
{
    auto self = weak.lock();
    if (!self) {
        continuation(false);
        co_return;
    }
    UpdateController* controller = *self;
    self.reset();
    std::optional<std::string> failure;
    bool declined = false;
    try {
        if (pause) {
            controller->pausing_ = true;
            if (!co_await controller->confirmPause())
                throw UpdateDeclined();
            std::optional<std::string> pauseFailure;
            try {
                co_await controller->hooks.pauseActiveWork();
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& error) {
                pauseFailure = error.what();
            }
            if (pauseFailure)
                throw std::runtime_error(
                    "Chats could not be paused for the update, so it was not installed. " + *pauseFailure);
            if (controller->hooks.hasActiveWork() || !controller->hooks.acquireBarrier())
                throw std::runtime_error("Work started again before the update could install. Pause it and try again.");
            controller->pausing_ = false;
        }
        co_await controller->hooks.prepareForInstall();
    } catch (const Cancelled&) {
        throw;
    } catch (const UpdateDeclined&) {
        declined = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!declined && !failure) {
        continuation(true);
        co_return;
    }
    controller->pausing_ = false;
    controller->rejectNextInstall_ = true;
    controller->hooks.releaseBarrier();
    if (failure)
        controller->hooks.reportFailure(*failure);
    continuation(false);
}

void bindUpdateHooks(UpdateController& controller, const std::shared_ptr<ShellHost>& model)
{
    std::weak_ptr<ShellHost> weak = model;
    UpdateController::Hooks& hooks = controller.hooks;
    hooks.hasActiveWork = [weak] {
        auto model = weak.lock();
        return model && model->hasActiveWork();
    };
    hooks.acquireBarrier = [weak] {
        auto model = weak.lock();
        return model && model->acquireUpdateBarrier();
    };
    hooks.releaseBarrier = [weak] {
        if (auto model = weak.lock())
            model->releaseUpdateBarrier();
    };
    hooks.reportFailure = [weak](const std::string& message) {
        if (auto model = weak.lock())
            model->setError(message);
    };
    hooks.prepareForInstall = [weak]() -> asio::awaitable<void> {
        if (auto model = weak.lock())
            co_await model->quiesceForInstall();
    };
    hooks.pauseActiveWork = [weak]() -> asio::awaitable<void> {
        if (auto model = weak.lock())
            co_await model->pauseForUpdate(15.0);
    };
    hooks.runningChats = [weak] {
        auto model = weak.lock();
        return model ? model->runningChats() : 0;
    };
    hooks.runningToolCalls = [weak] {
        auto model = weak.lock();
        int total = 0;
        if (model)
            for (const auto& [tool, count] : model->resourceInvocations())
                total += count;
        return total;
    };
}

} // namespace quix::app::shell
