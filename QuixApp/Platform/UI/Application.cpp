#include "Platform/UI/Application.h"

#include "Platform/UI/Menu.h"

#include "Platform/Foundation/MainQueue.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace quix::app {

namespace {

Application* theApplication = nullptr;

// Windows and popovers are placed in screen coordinates and the pointer's
// screen position is read, which Wayland does not allow a client: run on X11
// (XWayland under a Wayland session) unless the user chose otherwise.
void chooseWindowingSystem()
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

} // namespace

struct Application::Qt {
    std::unique_ptr<QApplication> application;
    QMetaObject::Connection stateConnection;
};

Application::Application(int& argc, char** argv, Clock& clock)
    : qt_(std::make_unique<Qt>())
{
    assert(!theApplication);
    chooseWindowingSystem();
    qt_->application = std::make_unique<QApplication>(argc, argv);
    // Closing the last window never quits; quitting is the delegate's call.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    queue_ = std::make_unique<MainQueue>(clock);
    qt_->stateConnection = QObject::connect(qt_->application.get(), &QGuiApplication::applicationStateChanged,
        [this](::Qt::ApplicationState state) { setActive(state == ::Qt::ApplicationActive); });
    theApplication = this;
}

Application::~Application()
{
    QObject::disconnect(qt_->stateConnection);
    theApplication = nullptr;
    queue_.reset();
    qt_->application.reset();
}

Application& Application::shared()
{
    assert(theApplication);
    return *theApplication;
}

Application* Application::current()
{
    return theApplication;
}

int Application::run()
{
    queue_->async([this] {
        if (delegate_)
            delegate_->applicationDidFinishLaunching();
    });
    if (terminated_)
        return 0;
    return QApplication::exec();
}

void Application::terminate()
{
    if (terminated_)
        return;
    auto reply = ApplicationDelegate::TerminateReply::Now;
    if (delegate_)
        reply = delegate_->applicationShouldTerminate();
    switch (reply) {
    case ApplicationDelegate::TerminateReply::Now:
        finishTermination();
        return;
    case ApplicationDelegate::TerminateReply::Cancel:
        return;
    case ApplicationDelegate::TerminateReply::Later:
        terminationPending_ = true;
        return;
    }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (!terminationPending_)
        return;
    terminationPending_ = false;
    if (shouldTerminate)
        finishTermination();
}

void Application::finishTermination()
{
    if (terminated_)
        return;
    terminated_ = true;
    if (delegate_)
        delegate_->applicationWillTerminate();
    QCoreApplication::exit(0);
}

void Application::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    if (delegate_)
        delegate_->applicationDidChangeActiveState(active);
}

void Application::activate()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            window->requestActivate();
            return;
        }
    }
}

Application::MonitorToken Application::addLocalMonitorForKeyDown(KeyMonitor monitor)
{
    const int id = nextMonitorID_++;
    keyMonitors_->emplace_back(id, std::move(monitor));
    return MonitorToken(keyMonitors_, id);
}

bool Application::dispatchKeyEquivalent(const KeyPress& press)
{
    KeyPress current = press;
    // Newest first; a copy, since a monitor may add or remove monitors.
    const auto monitors = *keyMonitors_;
    for (auto it = monitors.rbegin(); it != monitors.rend(); ++it) {
        const auto next = it->second(current);
        if (!next)
            return true;
        current = *next;
    }
    return mainMenu_ && mainMenu_->performKeyEquivalent(current);
}

Cancellable Application::addLocalEventMonitor(EventMonitor monitor)
{
    const int id = nextMonitorID_++;
    eventMonitors_->emplace_back(id, std::move(monitor));
    return Cancellable([weak = std::weak_ptr<std::vector<std::pair<int, EventMonitor>>>(eventMonitors_), id] {
        if (auto list = weak.lock())
            std::erase_if(*list, [id](const auto& entry) { return entry.first == id; });
    });
}

bool Application::runEventMonitors(const Event& event, Window* window)
{
    // A copy: a monitor may add or remove monitors.
    const auto monitors = *eventMonitors_;
    for (auto it = monitors.rbegin(); it != monitors.rend(); ++it)
        if (it->second(event, window))
            return true;
    return false;
}

void Application::beep()
{
    QApplication::beep();
}

Application::MonitorToken::MonitorToken(std::weak_ptr<std::vector<std::pair<int, KeyMonitor>>> list, int id)
    : list_(std::move(list))
    , id_(id)
{
}

Application::MonitorToken::MonitorToken(MonitorToken&& other) noexcept
    : list_(std::move(other.list_))
    , id_(std::exchange(other.id_, -1))
{
}

Application::MonitorToken& Application::MonitorToken::operator=(MonitorToken&& other) noexcept
{
    if (this != &other) {
        remove();
        list_ = std::move(other.list_);
        id_ = std::exchange(other.id_, -1);
    }
    return *this;
}

Application::MonitorToken::~MonitorToken()
{
    remove();
}

void Application::MonitorToken::remove()
{
    if (auto list = list_.lock())
        std::erase_if(*list, [this](const auto& entry) { return entry.first == id_; });
    list_.reset();
    id_ = -1;
}

} // namespace quix::app
