#pragma once

// The application's delegate: it owns the workspace (through ShellHost), the
// main menu and the two windows, runs the launch sequence and reacts to three
// configuration values. Quitting is the lifecycle's (ApplicationLifecycle).
//
// Launch: the stale-index cleanup starts (once, shared with the lifecycle);
// in a test run (QUIX_APP_TESTING=1) that is all. Otherwise the main menu is
// installed, the workspace window shown, the configuration applied, the
// workspace's launch load started, and the status item added at the first
// idle moment after that load or two seconds after launch, whichever comes
// first.
//
// Configuration: after every change of the workspace (coalesced by a shell
// observer) the delegate compares the loaded flag, the automatic update
// checks and the transcript view with what it last acted on. The updater is
// reconfigured when the loaded flag or the automatic checks changed; the
// transcript view is applied when the configuration just became loaded, or
// when only the transcript view changed.

#include "Shell/ApplicationLifecycle.h"
#include "Shell/ApplicationMenus.h"
#include "Shell/QuestionPresenter.h"
#include "Shell/ShellObserver.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app {
class Application;
class UserDefaults;
class Window;
} // namespace quix::app

namespace quix::app::shell {

class ConversationWindow;
class WindowActivityGuardCoordinator;

// Registers the drawing default from QUIX_APP_ASYNC_DRAWING (or, without
// it, TEST_RUNNER_QUIX_APP_ASYNC_DRAWING): "1" is on, anything else off,
// neither set off.
void configureAsyncDrawing(UserDefaults& defaults);

class TesselAgentApplication final : public ApplicationLifecycle {
public:
    // What the delegate does with the updater; until the update controller
    // is there, nothing.
    struct Updates {
        std::function<void(bool automaticChecks, bool start)> configure;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> checkNow;
    };

    TesselAgentApplication(Application& application, std::shared_ptr<ShellHost> model, UserDefaults& defaults,
        Clock& clock, WorkerPool& pool, Updates updates = {});
    ~TesselAgentApplication() override;

    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    void showWorkspaceWindow();
    void showSettings();
    void installStatusItem();
    void applyConfiguration();

    [[nodiscard]] ConversationWindow* workspaceWindow() const { return workspaceWindow_.get(); }
    [[nodiscard]] Window* settingsWindow() const { return settingsWindow_.get(); }
    [[nodiscard]] Window* kitGalleryWindow() const { return kitGalleryWindow_.get(); }
    [[nodiscard]] ApplicationMenus* menus() const { return menus_.get(); }
    [[nodiscard]] QuestionPresenter& questions() { return questions_; }
    [[nodiscard]] bool isTestRun() const { return testing_; }

private:
    struct ConfigurationKey {
        bool loaded { false };
        bool automaticChecks { false };
        std::optional<std::string> transcript;
        bool operator==(const ConfigurationKey&) const = default;
    };

    static asio::awaitable<void> loadThenInstallStatusItem(std::weak_ptr<TesselAgentApplication*> self, std::shared_ptr<ShellHost> model);

    Application& application_;
    std::shared_ptr<ShellHost> model_;
    UserDefaults& defaults_;
    Clock& clock_;
    Updates updates_;
    bool testing_ { false };
    QuestionPresenter questions_;
    std::unique_ptr<ConversationWindow> workspaceWindow_;
    std::unique_ptr<WindowActivityGuardCoordinator> closeGuard_;
    std::unique_ptr<Window> settingsWindow_;
    std::unique_ptr<Window> kitGalleryWindow_;
    std::unique_ptr<ApplicationMenus> menus_;
    std::optional<ConfigurationKey> configurationKey_;
    std::vector<TaskHandle> tasks_;
    std::shared_ptr<TesselAgentApplication*> self_ { std::make_shared<TesselAgentApplication*>(this) };
    std::unique_ptr<ShellObserver> observer_;
};

} // namespace quix::app::shell
