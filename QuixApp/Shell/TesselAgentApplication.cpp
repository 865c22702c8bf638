#include "Shell/TesselAgentApplication.h"

#include "Shell/ConversationWindow.h"
#include "Shell/KitGallery.h"
#include "Shell/WindowActivityGuard.h"
#include "Shell/WindowChrome.h"
#include "Shell/WindowConstants.h"
#include "Shell/WindowPresentationController.h"

#include "Platform/Foundation/MainActor.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Responder.h"
#include "QuixKit/Palette.h"

#include "Concurrency/Cancelled.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace quix::app::shell {

namespace {

using namespace std::chrono_literals;

constexpr Size minimumWorkspaceSize { 920, 628 };
constexpr Size settingsSize { 880, 808 };
constexpr auto statusItemFallback = 2s;

bool environmentIs(const char* name, const char* value)
{
    const char* current = std::getenv(name);
    return current && std::strcmp(current, value) == 0;
}

} // namespace

void configureAsyncDrawing(UserDefaults& defaults)
{
    bool enabled = false;
    if (const char* value = std::getenv("QUIX_APP_ASYNC_DRAWING"))
        enabled = std::strcmp(value, "1") == 0;
    else if (const char* runner = std::getenv("TEST_RUNNER_QUIX_APP_ASYNC_DRAWING"))
        enabled = std::strcmp(runner, "1") == 0;
    defaults.registerDefaults(JSON::Object { { "NSViewCanUseGPUAcceleration", JSON(enabled) } });
}

TesselAgentApplication::TesselAgentApplication(Application& application, std::shared_ptr<ShellHost> model,
    UserDefaults& defaults, Clock& clock, WorkerPool& pool, Updates updates)
    : ApplicationLifecycle(clock, pool, questions_)
    , application_(application)
    , model_(std::move(model))
    , defaults_(defaults)
    , clock_(clock)
    , updates_(std::move(updates))
    , testing_(environmentIs("QUIX_APP_TESTING", "1"))
{
    setModel(model_);
    replyToTermination = [this](bool terminate) { application_.replyToApplicationShouldTerminate(terminate); };
    retryTermination = [this] { application_.terminate(); };
    questions_.presentingWindow = [this]() -> Window* {
        Window* key = Window::keyWindow();
        if (key && key->isVisible())
            return key;
        return workspaceWindow_ && workspaceWindow_->isVisible() ? workspaceWindow_.get() : nullptr;
    };
    observer_ = std::make_unique<ShellObserver>([weak = std::weak_ptr<TesselAgentApplication*>(self_)] {
        if (auto self = weak.lock())
            (*self)->applyConfiguration();
    });
    observer_->observeWorkspaceModel(*model_);
}

TesselAgentApplication::~TesselAgentApplication()
{
    for (const TaskHandle& task : tasks_)
        task.cancel();
}

void TesselAgentApplication::applicationDidFinishLaunching()
{
    startStaleIndexCleanup();
    if (testing_)
        return;

    ApplicationMenus::Hooks hooks;
    hooks.workspaceWindow = [this]() -> Window* { return workspaceWindow_.get(); };
    hooks.revealWorkspace = [this] { showWorkspaceWindow(); };
    hooks.showSettings = [this] { showSettings(); };
    hooks.showKitGallery = [this] {
        if (!kitGalleryWindow_)
            kitGalleryWindow_ = makeKitGalleryWindow();
        if (kitGalleryWindow_->isMiniaturized())
            kitGalleryWindow_->deminiaturize();
        kitGalleryWindow_->makeKeyAndOrderFront();
    };
    hooks.frontWindow = [this]() -> Window* {
        Window* main = Window::mainWindow();
        return main ? main : workspaceWindow_.get();
    };
    hooks.keyWindow = [] { return Window::keyWindow(); };
    // FIXME: sheets and child windows arrive with the view tree; until then
    // no window is ever busy with one.
    hooks.isWindowBusy = [](Window*) { return false; };
    hooks.canCheckForUpdates = [this] { return updates_.canCheckForUpdates && updates_.canCheckForUpdates(); };
    hooks.checkForUpdates = [this] {
        if (updates_.checkNow)
            updates_.checkNow();
    };
    hooks.performStandard = [this](MenuCommand command) {
        Window* key = Window::keyWindow();
        switch (command) {
        case MenuCommand::Quit:
            application_.terminate();
            return;
        case MenuCommand::CloseWindow:
            if (key)
                key->performClose();
            return;
        case MenuCommand::Minimize:
            if (key)
                key->miniaturize();
            return;
        case MenuCommand::Zoom:
            if (key == workspaceWindow_.get() && key)
                workspaceWindow_->presentation().toggleZoom(*workspaceWindow_);
            else if (key)
                key->zoom();
            return;
        case MenuCommand::BringAllToFront:
            for (Window* window : Window::windows())
                if (window->isVisible())
                    window->orderFront();
            return;
        case MenuCommand::Undo:
        case MenuCommand::Redo:
        case MenuCommand::Cut:
        case MenuCommand::Copy:
        case MenuCommand::Paste:
        case MenuCommand::SelectAll: {
            // The edit commands go to the key window's first responder and
            // up its chain.
            static const std::map<MenuCommand, const char*> actions {
                { MenuCommand::Undo, "undo:" },
                { MenuCommand::Redo, "redo:" },
                { MenuCommand::Cut, "cut:" },
                { MenuCommand::Copy, "copy:" },
                { MenuCommand::Paste, "paste:" },
                { MenuCommand::SelectAll, "selectAll:" },
            };
            if (key && key->firstResponder())
                key->firstResponder()->tryToPerform(actions.at(command), nullptr);
            return;
        }
        default:
            // FIXME: About waits for its panel.
            return;
        }
    };
    menus_ = std::make_unique<ApplicationMenus>(model_, defaults_, std::move(hooks));
    application_.setMainMenu(&menus_->install());
    showWorkspaceWindow();
    applyConfiguration();
    tasks_.push_back(spawnTask(mainExecutor(), loadThenInstallStatusItem(self_, model_), "launch load"));
    MainQueue::shared().asyncAfter(statusItemFallback, [weak = std::weak_ptr<TesselAgentApplication*>(self_)] {
        if (auto self = weak.lock())
            (*self)->installStatusItem();
    });
}

asio::awaitable<void> TesselAgentApplication::loadThenInstallStatusItem(
    std::weak_ptr<TesselAgentApplication*> weak, std::shared_ptr<ShellHost> model)
{
    try {
        co_await model->loadAtLaunch();
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        // The load reports its own failures in the workspace; the status
        // item still comes.
        std::fprintf(stderr, "Launch load failed: %s\n", error.what());
    }
    // The next turn of the main queue: the first idle moment after the load.
    MainQueue::shared().async([weak] {
        if (auto self = weak.lock())
            (*self)->installStatusItem();
    });
}

bool TesselAgentApplication::applicationShouldHandleReopen(bool)
{
    showWorkspaceWindow();
    return false;
}

void TesselAgentApplication::showWorkspaceWindow()
{
    model_->closeStatusPopover();
    if (!workspaceWindow_) {
        const unsigned style = Window::Titled | Window::Closable | Window::Miniaturizable | Window::Resizable
            | Window::FullSizeContentView;
        auto window = std::make_unique<ConversationWindow>(
            Rect(0, 0, defaultWindowWidth, defaultWindowHeight), style, defaults_, model_->makeWorkspaceRootView());
        window->setTitle("Tessel Agent");
        window->setIdentifier("main");
        window->setContentMinSize(minimumWorkspaceSize);
        applyChrome(*window);
        window->setMainMenu(menus_ ? menus_->mainMenu() : nullptr);
        // The window's keys reach the workspace's hooks, each holding the
        // workspace weakly.
        WindowPresentationController& keys = window->presentation();
        std::weak_ptr<ShellHost> weakModel = model_;
        keys.stepVersion = [weakModel](std::optional<std::string> chat, int step) {
            auto model = weakModel.lock();
            return model && chat && model->stepVersion(*chat, step);
        };
        keys.closeTab = [weakModel] {
            auto model = weakModel.lock();
            return model && model->closeActiveTab();
        };
        keys.quickOpenKey = [weakModel](const KeyDown& key) {
            auto model = weakModel.lock();
            return model && model->quickOpenKey(key.window, key.press);
        };
        keys.tabCommandKey = [weakModel](const KeyDown& key) {
            auto model = weakModel.lock();
            return model && key.press.modifiers.contains(KeyModifiers::Command)
                && model->routeTabCommandKey(key.window, key.press);
        };
        keys.hasAttachedSheet = [](Window* w) { return w && w->attachedSheet(); };
        window->focusDidChange = [weak = std::weak_ptr<ShellHost>(model_)](ConversationWindow& changed) {
            if (auto model = weak.lock())
                model->claimConversationFocus(&changed);
        };
        window->center();
        window->setFrameAutosaveName("main", defaults_);
        // FIXME: the workspace's root view owns the close guard once it
        // exists; until then the window carries it from the start.
        closeGuard_ = std::make_unique<WindowActivityGuardCoordinator>(model_);
        closeGuard_->attach(window.get());
        workspaceWindow_ = std::move(window);
    }
    if (workspaceWindow_->isMiniaturized())
        workspaceWindow_->deminiaturize();
    workspaceWindow_->makeKeyAndOrderFront();
    application_.activate();
}

void TesselAgentApplication::showSettings()
{
    if (!settingsWindow_) {
        const unsigned style = Window::Titled | Window::Closable | Window::Miniaturizable | Window::FullSizeContentView;
        auto window = std::make_unique<Window>(Rect(0, 0, settingsSize.width, settingsSize.height), style);
        window->setTitle("Settings");
        window->setIdentifier("settings");
        applyChrome(*window);
        // FIXME: the settings view arrives with the settings subsystem; the
        // window shows its background until then.
        window->setDrawHandler([](GraphicsContext& context, Rect dirty) {
            context.setFillColor(QuixKit::windowBackground());
            context.fillRect(dirty);
        });
        window->center();
        window->setFrameAutosaveName("settings", defaults_);
        settingsWindow_ = std::move(window);
    }
    if (settingsWindow_->isMiniaturized())
        settingsWindow_->deminiaturize();
    settingsWindow_->makeKeyAndOrderFront();
    application_.activate();
}

void TesselAgentApplication::installStatusItem()
{
    if (model_->hasStatusItem() || model_->isShutDown())
        return;
    model_->installStatusItem("Tessel Agent activity and usage");
}

void TesselAgentApplication::applyConfiguration()
{
    const VaultConfiguration configuration = model_->configuration();
    const ConfigurationKey key { model_->configurationLoaded(), configuration.automaticUpdateChecks,
        configuration.transcriptView };
    if (configurationKey_ && *configurationKey_ == key)
        return;
    const std::optional<ConfigurationKey> previous = configurationKey_;
    configurationKey_ = key;
    if (!previous || previous->loaded != key.loaded || previous->automaticChecks != key.automaticChecks) {
        if (updates_.configure)
            updates_.configure(key.automaticChecks, key.loaded);
    }
    if (!key.loaded)
        return;
    if (!previous || !previous->loaded) {
        model_->applyTranscriptView();
        return;
    }
    if (previous->transcript != key.transcript)
        model_->applyTranscriptView();
}

} // namespace quix::app::shell
