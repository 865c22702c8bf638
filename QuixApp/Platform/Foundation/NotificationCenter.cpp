#include "Platform/Foundation/NotificationCenter.h"

#include <utility>

namespace quix::app {

struct NotificationCenter::Observer {
    std::uint64_t id;
    const void* object;
    std::shared_ptr<std::function<void(const Notification&)>> receive;
};

struct NotificationCenter::Observers {
    std::uint64_t nextID { 1 };
    std::map<std::string, std::vector<Observer>> byName;
};

NotificationCenter::NotificationCenter()
    : observers_(std::make_shared<Observers>())
{
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

Cancellable NotificationCenter::addObserver(std::string name, const void* object,
    std::function<void(const Notification&)> receive)
{
    const auto id = observers_->nextID++;
    auto shared = std::make_shared<std::function<void(const Notification&)>>(std::move(receive));
    observers_->byName[name].push_back(Observer { id, object, shared });
    std::weak_ptr<Observers> weak = observers_;
    return Cancellable([weak, name = std::move(name), id, shared] {
        *shared = nullptr;
        auto observers = weak.lock();
        if (!observers)
            return;
        auto found = observers->byName.find(name);
        if (found == observers->byName.end())
            return;
        std::erase_if(found->second, [id](const Observer& o) { return o.id == id; });
        if (found->second.empty())
            observers->byName.erase(found);
    });
}

void NotificationCenter::post(const Notification& notification)
{
    auto observers = observers_;
    auto found = observers->byName.find(notification.name);
    if (found == observers->byName.end())
        return;
    const auto snapshot = found->second;
    for (const auto& observer : snapshot) {
        if (observer.object && observer.object != notification.object)
            continue;
        // A copy runs: the observer may cancel itself while it runs.
        auto receive = *observer.receive;
        if (receive)
            receive(notification);
    }
}

void NotificationCenter::post(std::string name, const void* object, JSON userInfo)
{
    post(Notification { std::move(name), object, std::move(userInfo) });
}

} // namespace quix::app
