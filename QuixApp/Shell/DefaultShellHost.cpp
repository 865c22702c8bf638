#include "Shell/DefaultShellHost.h"

#include "Platform/UI/Menu.h"

#include <map>
#include <stdexcept>

namespace quix::app::shell {

// Subscribers by number, so that a token can remove its own entry; held
// weakly by the tokens, which may outlive the host.
struct DefaultShellHost::Observers {
    std::map<int, std::function<void()>> byID;
    int next { 0 };

    static Cancellable add(const std::shared_ptr<Observers>& observers, std::function<void()> changed)
    {
        const int id = observers->next++;
        observers->byID.emplace(id, std::move(changed));
        return Cancellable([weak = std::weak_ptr<Observers>(observers), id] {
            if (auto strong = weak.lock())
                strong->byID.erase(id);
        });
    }

    void notify() const
    {
        // A copy: an observer may subscribe or leave while being told.
        const auto current = byID;
        for (const auto& [id, changed] : current)
            changed();
    }
};

DefaultShellHost::DefaultShellHost()
    : changeObservers_(std::make_shared<Observers>())
    , activityObservers_(std::make_shared<Observers>())
{
}

DefaultShellHost::~DefaultShellHost() = default;

void DefaultShellHost::publishChange()
{
    changeObservers_->notify();
}

void DefaultShellHost::setPage(WorkspacePage page)
{
    page_ = page;
    publishChange();
}

void DefaultShellHost::setInstallPreparing(bool preparing)
{
    installPreparing_ = preparing;
    publishChange();
}

void DefaultShellHost::setError(std::optional<std::string> message)
{
    error_ = std::move(message);
    publishChange();
}

void DefaultShellHost::setShowArchived(bool show)
{
    showArchived_ = show;
    publishChange();
}

Cancellable DefaultShellHost::observeChanges(std::function<void()> changed)
{
    return Observers::add(changeObservers_, std::move(changed));
}

Cancellable DefaultShellHost::observeActivity(std::function<void()> changed)
{
    return Observers::add(activityObservers_, std::move(changed));
}

std::unique_ptr<Menu> DefaultShellHost::makeSidebarViewMenu()
{
    return std::make_unique<Menu>("Show Chats");
}

asio::awaitable<void> DefaultShellHost::loadAtLaunch()
{
    co_return;
}

asio::awaitable<void> DefaultShellHost::ensureVaultLoaded()
{
    co_return;
}

asio::awaitable<void> DefaultShellHost::closeUnkeptSides()
{
    co_return;
}

asio::awaitable<void> DefaultShellHost::flushDraftWrites()
{
    co_return;
}

asio::awaitable<bool> DefaultShellHost::flushReadStates(double)
{
    co_return true;
}

asio::awaitable<bool> DefaultShellHost::flushSidebarState(double)
{
    co_return true;
}

asio::awaitable<bool> DefaultShellHost::flushTopics(double)
{
    co_return true;
}

asio::awaitable<bool> DefaultShellHost::flushLaunchSelection(double)
{
    co_return true;
}

asio::awaitable<void> DefaultShellHost::stopAllHosts()
{
    co_return;
}

asio::awaitable<bool> DefaultShellHost::flushRunHolds(double)
{
    co_return true;
}

asio::awaitable<void> DefaultShellHost::cancelHistorySearches()
{
    co_return;
}

void DefaultShellHost::shutDown()
{
    isShutDown_ = true;
    publishChange();
}

bool DefaultShellHost::acquireUpdateBarrier()
{
    if (updateBarrier_)
        return true;
    if (hasActiveWork() || hasAttachmentImports())
        return false;
    updateBarrier_ = true;
    return true;
}

asio::awaitable<void> DefaultShellHost::quiesceForInstall()
{
    if (!updateBarrier_)
        throw std::runtime_error("The update idle barrier was not acquired");
    co_return;
}

asio::awaitable<void> DefaultShellHost::pauseForUpdate(double)
{
    co_return;
}

} // namespace quix::app::shell
