#pragma once

// The application: the one Qt application object, the main queue on the GUI
// thread, the delegate's launch and termination questions, the active state,
// the main menu and the key equivalents that reach it.
//
// Termination follows the delegate's reply. "Now" ends the event loop at
// once; "Cancel" keeps running; "Later" keeps running until the delegate
// calls replyToApplicationShouldTerminate. While the answer is pending the
// event loop runs on, so sheets and covers stay responsive.
//
// Key equivalents: a key press first meets the local monitors (newest
// first; a monitor may swallow it), then the main menu, which runs the
// matching item after validating it (Menu::performKeyEquivalent).

#include "Platform/UI/KeyEquivalent.h"

#include "Platform/Foundation/Cancellable.h"

#include "Concurrency/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quix::app {

class Event;
class Menu;
class MainQueue;
class Window;

class ApplicationDelegate {
public:
    enum class TerminateReply { Now, Cancel, Later };

    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() { }
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
    // The user asked for the application again (a second launch, a click
    // on its launcher entry). Answer whether the application should do its
    // default (nothing, here).
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows)
    {
        static_cast<void>(hasVisibleWindows);
        return true;
    }
    virtual void applicationWillTerminate() { }
    virtual void applicationDidChangeActiveState(bool active) { static_cast<void>(active); }
};

class Application {
public:
    // Makes the process's application: the Qt application object (on X11
    // unless the user chose a platform) and the main queue on `clock`.
    Application(int& argc, char** argv, Clock& clock);
    ~Application();

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The process's application; asserts there is one.
    [[nodiscard]] static Application& shared();
    [[nodiscard]] static Application* current();

    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    [[nodiscard]] ApplicationDelegate* delegate() const { return delegate_; }
    [[nodiscard]] MainQueue& mainQueue() const { return *queue_; }

    // Tells the delegate that launching finished (from the loop's first
    // turn) and runs the event loop until the application terminates.
    // Returns the exit status.
    int run();

    // Asks the delegate whether to quit and acts on the answer.
    void terminate();
    // The delegate's late answer to a termination it answered "Later".
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    [[nodiscard]] bool isTerminationPending() const { return terminationPending_; }
    [[nodiscard]] bool hasTerminated() const { return terminated_; }

    [[nodiscard]] bool isActive() const { return active_; }
    // Asks the desktop to bring the application forward.
    void activate();

    // The menu driving key equivalents and the menu button; not owned.
    void setMainMenu(Menu* menu) { mainMenu_ = menu; }
    [[nodiscard]] Menu* mainMenu() const { return mainMenu_; }

    // A monitor sees each key press first and answers the press to go on
    // with, or nothing to swallow it. The token removes the monitor.
    using KeyMonitor = std::function<std::optional<KeyPress>(const KeyPress&)>;
    class MonitorToken;
    [[nodiscard]] MonitorToken addLocalMonitorForKeyDown(KeyMonitor monitor);

    // Offers a key press to the monitors and the main menu; answers whether
    // it was taken.
    bool dispatchKeyEquivalent(const KeyPress& press);

    // A monitor of the events windows receive (mouse downs and ups, key
    // downs), with the window they belong to; it answers true to consume the
    // event. Monitors run before key equivalents and the views, newest
    // first. The token removes the monitor.
    using EventMonitor = std::function<bool(const Event& event, Window* window)>;
    [[nodiscard]] Cancellable addLocalEventMonitor(EventMonitor monitor);
    // Runs the event monitors; answers whether one consumed the event.
    bool runEventMonitors(const Event& event, Window* window);

    // The desktop's alert sound.
    void beep();

    class MonitorToken {
    public:
        MonitorToken() = default;
        MonitorToken(MonitorToken&&) noexcept;
        MonitorToken& operator=(MonitorToken&&) noexcept;
        ~MonitorToken();
        void remove();

    private:
        friend class Application;
        MonitorToken(std::weak_ptr<std::vector<std::pair<int, KeyMonitor>>> list, int id);
        std::weak_ptr<std::vector<std::pair<int, KeyMonitor>>> list_;
        int id_ { -1 };
    };

private:
    struct Qt;
    void finishTermination();
    void setActive(bool active);

    std::unique_ptr<Qt> qt_;
    std::unique_ptr<MainQueue> queue_;
    ApplicationDelegate* delegate_ { nullptr };
    Menu* mainMenu_ { nullptr };
    bool active_ { false };
    bool terminationPending_ { false };
    bool terminated_ { false };
    int nextMonitorID_ { 0 };
    std::shared_ptr<std::vector<std::pair<int, EventMonitor>>> eventMonitors_ {
        std::make_shared<std::vector<std::pair<int, EventMonitor>>>()
    };
    std::shared_ptr<std::vector<std::pair<int, KeyMonitor>>> keyMonitors_ {
        std::make_shared<std::vector<std::pair<int, KeyMonitor>>>()
    };
};

} // namespace quix::app
