// The desktop application's entry: the application object over the desktop,
// the workspace, the delegate that opens the workspace window, and the event
// loop until the user quits.

#include "Shell/DefaultShellHost.h"
#include "Shell/FeedUpdater.h"
#include "Shell/ReleaseIdentity.h"
#include "Shell/TesselAgentApplication.h"
#include "Shell/UpdateController.h"
#include "Shell/UpdateUserDriver.h"

#include "Platform/Foundation/Places.h"
#include "Platform/Foundation/ProcessLauncher.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/FontLibrary.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WorkerPool.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    using namespace quix;
    using namespace quix::app;
    ignoreBrokenPipeSignal();
    SystemClock clock;
    Application application(argc, argv, clock);
    WorkerPool pool(2, 64);
    const Places places = Places::current();
    // The bundled families, before anything is laid out.
    for (const auto& failed : registerBundledFonts(places.resourcesFolder() / "Fonts"))
        std::fprintf(stderr, "QuixApp: the font %s did not load\n", failed.c_str());
    UserDefaults defaults(places.userDefaultsFile());
    shell::configureAsyncDrawing(defaults);

    auto model = std::make_shared<shell::DefaultShellHost>();

    // Updates: the feed and key this release was built with, checked by the
    // release identity first; no updater when they do not match.
    const ReleaseIdentity identity = ReleaseIdentity::loadBundle(places);
    shell::UpdateUserDriver updateDriver;
    shell::QuestionPresenter updateQuestions;
    shell::FeedUpdater::Release release;
    release.feedAddress = std::string(ReleaseIdentity::releaseFeedAddress());
    release.publicKey = std::string(ReleaseIdentity::releasePublicKey());
    release.build = identity.build;
    release.installedByPackageManager = shell::FeedUpdater::isPackageManagedPrefix(places.installPrefix().string());
    shell::UpdateController updates(identity.configurationError, updateQuestions, [&](shell::UpdateController& controller) {
        return std::make_unique<shell::FeedUpdater>(controller, updateDriver, release, shell::FeedUpdater::defaultFetch(pool));
    });
    shell::bindUpdateHooks(updates, model);

    shell::TesselAgentApplication::Updates updateHooks;
    updateHooks.configure = [&updates](bool automatic, bool start) { updates.configure(automatic, start); };
    updateHooks.canCheckForUpdates = [&updates] { return updates.canCheckForUpdates(); };
    updateHooks.checkNow = [&updates] { updates.checkNow(); };
    shell::TesselAgentApplication delegate(application, model, defaults, clock, pool, std::move(updateHooks));
    application.setDelegate(&delegate);
    const int status = application.run();
    application.setDelegate(nullptr);
    defaults.synchronize();
    return status;
}
