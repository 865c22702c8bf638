// The desktop application's entry. It has no window yet: it checks its
// bundle and says so.

#include "Platform/Foundation/Places.h"
#include "Platform/Foundation/ProcessLauncher.h"
#include "Shell/ReleaseIdentity.h"

#include <cstdio>
#include <filesystem>

int main()
{
    quix::app::ignoreBrokenPipeSignal();
    const auto places = quix::app::Places::current();
    const auto identity = quix::app::ReleaseIdentity::loadBundle(places);
    std::printf("QuixApp %s (build %s): no window yet.\n", identity.version.c_str(), identity.build.c_str());
    std::printf("Bundled host: %s%s\n", places.bundledHostExecutable().c_str(),
        std::filesystem::exists(places.bundledHostExecutable()) ? "" : " (missing)");
    std::printf("State folder: %s\n", places.stateRoot().c_str());
    if (identity.configurationError)
        std::printf("%s\n", identity.configurationError->c_str());
    return 0;
}
