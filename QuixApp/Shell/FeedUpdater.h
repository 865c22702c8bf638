#pragma once

// The update engine: it reads the release feed, checks its signature, and
// tells the user what it found. Nothing is downloaded before the feed's
// signature holds. An application that the system's package manager
// installed is never replaced: the user is only told that a newer release
// exists and where to get it.

#include "Shell/UpdateController.h"
#include "Shell/UpdateFeed.h"

#include "Platform/Foundation/Timer.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <cstdint>
#include <string>

namespace quix {
class WorkerPool;
}

namespace quix::app::shell {

class UpdateUserDriver;

class FeedUpdater final : public Updater {
public:
    // Reads at most `limit` bytes at an address; throws with a sentence on
    // failure.
    using Fetch = std::function<asio::awaitable<std::string>(std::string address, std::int64_t limit)>;

    struct Release {
        std::string feedAddress;
        std::string publicKey; // base64
        std::string build;     // the running build
        bool installedByPackageManager { false };
        // Puts a downloaded, verified package in place of the running
        // application; throws with a sentence. Without one the updater
        // cannot install and says so.
        std::function<void(const std::string& package)> install;
    };

    FeedUpdater(UpdateController& delegate, UpdateUserDriver& driver, Release release, Fetch fetch);
    ~FeedUpdater() override;

    void start() override;
    void setAutomaticallyChecksForUpdates(bool automatic) override;
    void checkForUpdates() override;
    [[nodiscard]] Cancellable observeCanCheckForUpdates(std::function<void(bool)> changed) override;

    // Reads file:// addresses and plain paths from disk and https:// ones
    // over the network, on `pool`.
    [[nodiscard]] static Fetch defaultFetch(WorkerPool& pool);

    // True when the program lives where the system's package manager puts
    // programs (below /usr).
    [[nodiscard]] static bool isPackageManagedPrefix(const std::string& installPrefix);

private:
    static asio::awaitable<void> check(std::weak_ptr<FeedUpdater*> self);
    static asio::awaitable<void> download(std::weak_ptr<FeedUpdater*> self, UpdateItem item);
    void installDownloaded(std::string package);
    void setCanCheck(bool can);

    UpdateController& delegate_;
    UpdateUserDriver& driver_;
    Release release_;
    Fetch fetch_;
    bool started_ { false };
    bool checking_ { false };
    bool automatic_ { false };
    std::function<void(bool)> canCheckChanged_;
    std::unique_ptr<Timer> schedule_;
    std::vector<TaskHandle> tasks_;
    std::shared_ptr<FeedUpdater*> self_ { std::make_shared<FeedUpdater*>(this) };
};

} // namespace quix::app::shell
