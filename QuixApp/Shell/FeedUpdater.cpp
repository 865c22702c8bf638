#include "Shell/FeedUpdater.h"

#include "Shell/UpdateUserDriver.h"

#include "Platform/Foundation/MainActor.h"
#include "Platform/UI/Alert.h"

#include "Concurrency/Cancelled.h"
#include "Concurrency/WorkerPool.h"
#include "Values/Digest.h"

#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quix::app::shell {

namespace {

using namespace std::chrono_literals;

constexpr auto automaticInterval = 24h;
constexpr std::size_t largestFeed = 1 << 20;

constexpr const char* mismatch = "The downloaded update does not match its release; nothing was installed.";
constexpr const char* cannotInstall = "This build of Tessel Agent cannot install updates itself. Download the new "
                                      "release and install it as you installed this one.";

std::string readFeedFile(const std::string& path, std::size_t limit)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("The update feed could not be read.");
    std::ostringstream contents;
    contents << file.rdbuf();
    std::string text = std::move(contents).str();
    if (text.size() > limit)
        throw std::runtime_error("The update feed could not be read.");
    return text;
}

struct Collected {
    std::string text;
    std::size_t limit;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* collected = static_cast<Collected*>(target);
    if (collected->text.size() + size * count > collected->limit)
        return 0;
    collected->text.append(data, size * count);
    return size * count;
}

std::string downloadFeed(const std::string& address, std::size_t limit)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("The update feed could not be downloaded.");
    Collected body { {}, limit };
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || status != 200)
        throw std::runtime_error("The update feed could not be downloaded.");
    return std::move(body.text);
}

} // namespace

FeedUpdater::FeedUpdater(UpdateController& delegate, UpdateUserDriver& driver, Release release, Fetch fetch)
    : delegate_(delegate)
    , driver_(driver)
    , release_(std::move(release))
    , fetch_(std::move(fetch))
{
}

FeedUpdater::~FeedUpdater()
{
    for (const TaskHandle& task : tasks_)
        task.cancel();
}

bool FeedUpdater::isPackageManagedPrefix(const std::string& installPrefix)
{
    return installPrefix == "/usr" || installPrefix.starts_with("/usr/");
}

FeedUpdater::Fetch FeedUpdater::defaultFetch(WorkerPool& pool)
{
    return [&pool](std::string address, std::int64_t limit) -> asio::awaitable<std::string> {
        const auto bound = static_cast<std::size_t>(limit);
        if (address.starts_with("https://")) {
            auto download = [address, bound] { return downloadFeed(address, bound); };
            co_return co_await onBackground(pool, std::move(download));
        }
        std::string path = address.starts_with("file://") ? address.substr(7) : address;
        auto read = [path, bound] { return readFeedFile(path, bound); };
        co_return co_await onBackground(pool, std::move(read));
    };
}

void FeedUpdater::start()
{
    const std::string& address = release_.feedAddress;
    if (!(address.starts_with("https://") || address.starts_with("file://") || address.starts_with("/")))
        throw std::runtime_error("The update feed address is not valid.");
    started_ = true;
    setCanCheck(true);
    setAutomaticallyChecksForUpdates(automatic_);
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool automatic)
{
    automatic_ = automatic;
    if (!automatic_ || !started_) {
        schedule_.reset();
        return;
    }
    if (!schedule_)
        schedule_ = std::make_unique<Timer>(MainQueue::shared(), automaticInterval, Timer::Repeats::Yes, [this] {
            checkForUpdates();
        });
}

void FeedUpdater::setCanCheck(bool can)
{
    if (canCheckChanged_)
        canCheckChanged_(can);
}

Cancellable FeedUpdater::observeCanCheckForUpdates(std::function<void(bool)> changed)
{
    canCheckChanged_ = std::move(changed);
    canCheckChanged_(started_ && !checking_);
    return Cancellable([weak = std::weak_ptr<FeedUpdater*>(self_)] {
        if (auto self = weak.lock())
            (*self)->canCheckChanged_ = nullptr;
    });
}

void FeedUpdater::checkForUpdates()
{
    if (!started_ || checking_)
        return;
    checking_ = true;
    setCanCheck(false);
    tasks_.push_back(spawnTask(mainExecutor(), check(self_), "update check"));
}

asio::awaitable<void> FeedUpdater::check(std::weak_ptr<FeedUpdater*> weak)
{
    FeedUpdater* updater = *weak.lock();
    std::optional<std::string> failure;
    std::optional<UpdateItem> found;
    try {
        const std::string document = co_await updater->fetch_(updater->release_.feedAddress, largestFeed);
        // The signature is checked here, before anything else is read or
        // fetched.
        found = verifiedUpdateItem(document, updater->release_.publicKey);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!weak.lock())
        co_return;
    updater->checking_ = false;
    updater->setCanCheck(true);
    if (failure) {
        updater->driver_.showUpdaterError(*failure, std::nullopt, nullptr);
        updater->delegate_.updateCycleDidFinish(true);
        co_return;
    }
    if (!isNewerBuild(*found, updater->release_.build)) {
        updater->driver_.showUpdateNotFound(std::nullopt, std::nullopt, nullptr);
        updater->delegate_.updateCycleDidFinish(false);
        co_return;
    }
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.messageText = "Tessel Agent " + found->version + " is available";
    if (updater->release_.installedByPackageManager) {
        alert.informativeText = "Your system's package manager installed Tessel Agent. Update it there to get this "
                                "release.";
        alert.addButton("OK");
        updater->driver_.showNotice(std::move(alert));
        updater->delegate_.updateCycleDidFinish(false);
        co_return;
    }
    alert.informativeText = found->notes.value_or("A newer release is available.");
    alert.addButton("Install and Relaunch");
    alert.addButton("Not Now");
    updater->driver_.showNotice(std::move(alert), [weak, item = *found](int response) {
        auto self = weak.lock();
        if (!self)
            return;
        FeedUpdater& updater = **self;
        if (response != Alert::firstButtonReturn) {
            updater.delegate_.updateCycleDidFinish(false);
            return;
        }
        updater.tasks_.push_back(spawnTask(mainExecutor(), download(weak, item), "update download"));
    });
}

asio::awaitable<void> FeedUpdater::download(std::weak_ptr<FeedUpdater*> weak, UpdateItem item)
{
    FeedUpdater* updater = *weak.lock();
    std::optional<std::string> failure;
    std::string package;
    try {
        package = co_await updater->fetch_(item.url, item.length);
        // Nothing that differs from what the signed release describes is
        // ever installed.
        if (static_cast<std::int64_t>(package.size()) != item.length || sha256Hex(package) != item.sha256)
            throw std::runtime_error(mismatch);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!weak.lock())
        co_return;
    if (failure) {
        updater->driver_.showUpdaterError(*failure, std::nullopt, nullptr);
        updater->delegate_.updaterDidAbort();
        co_return;
    }
    updater->installDownloaded(std::move(package));
}

void FeedUpdater::installDownloaded(std::string package)
{
    // The delegate's two questions, in their order: relaunch, then wait.
    if (!delegate_.shouldRelaunch()) {
        delegate_.updateCycleDidFinish(false);
        return;
    }
    delegate_.postponeRelaunch(
        [weak = std::weak_ptr<FeedUpdater*>(self_), package = std::move(package)](bool proceed) {
            auto self = weak.lock();
            if (!self)
                return;
            FeedUpdater& updater = **self;
            if (!proceed) {
                updater.delegate_.updateCycleDidFinish(false);
                return;
            }
            try {
                if (!updater.release_.install)
                    throw std::runtime_error(cannotInstall);
                updater.release_.install(package);
            } catch (const std::exception& error) {
                updater.driver_.showUpdaterError(error.what(), std::nullopt, nullptr);
                updater.delegate_.updateCycleDidFinish(true);
                return;
            }
            updater.delegate_.updateCycleDidFinish(false);
        });
}

} // namespace quix::app::shell
