#include "Shell/FeedUpdater.h"
#include "Shell/UpdateUserDriver.h"
#include "Shell/tests/ReleaseKey.h"

#include "Platform/Foundation/MainQueue.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WorkerPool.h"
#include "QuixTestSupport/TempDir.h"
#include "Values/Digest.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quix::app::shell {
namespace {

using test::ReleaseKey;

// The package the release describes, and the description signed over it.
const std::string package = "the new application's bytes";
const std::string release57 = R"({"version":"1.4.0","build":"57","url":"https://updates.example/QuixApp-1.4.0.tar.gz",)"
                              R"("sha256":")"
    + sha256Hex(package) + R"(","length":)" + std::to_string(package.size()) + "}";

FeedUpdater::Release runningBuild(std::string build, bool packageManaged = false)
{
    FeedUpdater::Release release;
    release.build = std::move(build);
    release.installedByPackageManager = packageManaged;
    return release;
}

struct FeedUpdaterTest : ::testing::Test {
    FeedUpdaterTest()
    {
        ::unsetenv("QUIX_APP_TESTING");
        driver.questions().answerAlert = [this](const Alert& alert) -> std::optional<int> {
            shown.push_back(alert.messageText + " / " + alert.informativeText);
            return answer;
        };
        questions.answerAlert = [](const Alert&) -> std::optional<int> { return Alert::firstButtonReturn; };
    }

    // The feed from disk (through the real reader); the package from the
    // test, as the network would give it.
    FeedUpdater::Fetch fetch()
    {
        return [this](std::string address, std::int64_t limit) -> asio::awaitable<std::string> {
            if (address.starts_with("https://")) {
                fetched.push_back(address);
                co_return served;
            }
            co_return co_await FeedUpdater::defaultFetch(pool)(address, limit);
        };
    }

    // Writes `document` as the local feed and checks it once.
    void checkFeed(const std::string& document, FeedUpdater::Release release)
    {
        const auto path = dir.path() / "feed.json";
        std::ofstream(path) << document;
        release.feedAddress = "file://" + path.string();
        release.publicKey = key.publicKeyBase64();
        release.install = [this](const std::string& bytes) { installed.push_back(bytes); };
        UpdateController controller(std::nullopt, questions, [&](UpdateController& delegate) {
            return std::make_unique<FeedUpdater>(delegate, driver, release, fetch());
        });
        controller.hooks.releaseBarrier = [this] { ++released; };
        controller.hooks.hasActiveWork = [this] { return activeWork; };
        controller.configure(false, true);
        EXPECT_TRUE(controller.canCheckForUpdates());
        controller.checkNow();
        EXPECT_FALSE(controller.canCheckForUpdates());
        queue.runUntilIdle();
        EXPECT_TRUE(controller.canCheckForUpdates());
    }

    VirtualClock clock;
    MainQueue queue { clock };
    WorkerPool pool { 1, 4 };
    quix::test::TempDir dir;
    QuestionPresenter questions;
    UpdateUserDriver driver;
    ReleaseKey key;
    std::vector<std::string> shown;
    std::vector<std::string> fetched;
    std::vector<std::string> installed;
    std::string served { package };
    int answer { Alert::firstButtonReturn };
    bool activeWork { false };
    int released { 0 };
};

TEST_F(FeedUpdaterTest, ABadSignatureIsRefusedBeforeAnythingElse)
{
    const ReleaseKey stranger;
    checkFeed(stranger.feed(release57), runningBuild("56"));
    EXPECT_EQ(shown, (std::vector<std::string> {
                         "Update Error / The update feed is not signed by this release's key; nothing was downloaded." }));
    EXPECT_EQ(released, 1);
}

TEST_F(FeedUpdaterTest, ANewerSignedReleaseIsDownloadedCheckedAndInstalled)
{
    checkFeed(key.feed(release57), runningBuild("56"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Tessel Agent 1.4.0 is available / ", 0), 0u);
    EXPECT_EQ(fetched, (std::vector<std::string> { "https://updates.example/QuixApp-1.4.0.tar.gz" }));
    EXPECT_EQ(installed, (std::vector<std::string> { package }));
    EXPECT_EQ(released, 0);
}

TEST_F(FeedUpdaterTest, NotNowDownloadsNothing)
{
    answer = Alert::firstButtonReturn + 1;
    checkFeed(key.feed(release57), runningBuild("56"));
    EXPECT_TRUE(fetched.empty());
    EXPECT_TRUE(installed.empty());
}

TEST_F(FeedUpdaterTest, APackageThatDiffersFromItsReleaseIsNotInstalled)
{
    served = "someone else's bytes of the same length!";
    checkFeed(key.feed(release57), runningBuild("56"));
    EXPECT_TRUE(installed.empty());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Update Error / The downloaded update does not match its release; nothing was installed.");
    EXPECT_EQ(released, 1);
}

TEST_F(FeedUpdaterTest, CancellingThePauseInstallsNothing)
{
    activeWork = true;
    questions.answerAlert = [](const Alert&) -> std::optional<int> { return Alert::firstButtonReturn + 1; };
    checkFeed(key.feed(release57), runningBuild("56"));
    EXPECT_EQ(fetched.size(), 1u);
    EXPECT_TRUE(installed.empty());
}

TEST_F(FeedUpdaterTest, TheSameBuildIsUpToDate)
{
    checkFeed(key.feed(release57), runningBuild("57"));
    EXPECT_EQ(shown, (std::vector<std::string> { "Tessel Agent is up to date / There is no newer version to install." }));
}

TEST_F(FeedUpdaterTest, APackageManagedInstallIsOnlyTold)
{
    checkFeed(key.feed(release57), runningBuild("56", true));
    EXPECT_EQ(shown,
        (std::vector<std::string> { "Tessel Agent 1.4.0 is available / Your system's package manager installed Tessel "
                                    "Agent. Update it there to get this release." }));
    EXPECT_TRUE(FeedUpdater::isPackageManagedPrefix("/usr"));
    EXPECT_TRUE(FeedUpdater::isPackageManagedPrefix("/usr/lib/quix"));
    EXPECT_FALSE(FeedUpdater::isPackageManagedPrefix("/opt/quix"));
    EXPECT_FALSE(FeedUpdater::isPackageManagedPrefix("/usrlocal"));
}

TEST_F(FeedUpdaterTest, AMissingFeedIsAnError)
{
    FeedUpdater::Release release = runningBuild("56");
    release.feedAddress = "file://" + (dir.path() / "absent.json").string();
    release.publicKey = key.publicKeyBase64();
    UpdateController controller(std::nullopt, questions, [&](UpdateController& delegate) {
        return std::make_unique<FeedUpdater>(delegate, driver, release, fetch());
    });
    controller.configure(false, true);
    controller.checkNow();
    queue.runUntilIdle();
    EXPECT_EQ(shown, (std::vector<std::string> { "Update Error / The update feed could not be read." }));
}

} // namespace
} // namespace quix::app::shell
