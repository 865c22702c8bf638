// The desktop application's entry: the application object over the desktop,
// the workspace, the delegate that opens the workspace window, and the event
// loop until the user quits.

#include "Shell/DefaultShellHost.h"
#include "Shell/TesselAgentApplication.h"

#include "Platform/Foundation/Places.h"
#include "Platform/Foundation/ProcessLauncher.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Application.h"

#include "Concurrency/Clock.h"
#include "Concurrency/WorkerPool.h"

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
    UserDefaults defaults(places.userDefaultsFile());
    shell::configureAsyncDrawing(defaults);

    auto model = std::make_shared<shell::DefaultShellHost>();
    shell::TesselAgentApplication delegate(application, model, defaults, clock, pool);
    application.setDelegate(&delegate);
    const int status = application.run();
    application.setDelegate(nullptr);
    defaults.synchronize();
    return status;
}
