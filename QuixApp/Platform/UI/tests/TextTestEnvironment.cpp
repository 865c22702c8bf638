#include "Platform/UI/tests/TextTestEnvironment.h"

#include "Platform/UI/FontLibrary.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace quix::app {

namespace {

std::unique_ptr<QGuiApplication>& application()
{
    static std::unique_ptr<QGuiApplication> made;
    return made;
}

// Ends the application after the last test, while Qt's own statics are
// still alive: destroyed among them at exit, it would reach a font cache
// that is gone.
class TextEnvironment final : public testing::Environment {
public:
    void TearDown() override { application().reset(); }
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new TextEnvironment);

} // namespace

void ensureTextApplication()
{
    static const bool made = [] {
        if (!QCoreApplication::instance()) {
            // Read by fontconfig and Qt when the application starts, not after.
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("FONTCONFIG_FILE", QUIX_TEST_FONTCONFIG_FILE, 1);
            static int argc = 1;
            static char name[] = "QuixTextTests";
            static char* argv[] = { name, nullptr };
            application() = std::make_unique<QGuiApplication>(argc, argv);
        }
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            ADD_FAILURE() << "another test made an application without a GUI; fonts need one";
        const auto failed = registerBundledFonts(QUIX_TEST_FONTS_FOLDER);
        for (const auto& file : failed)
            ADD_FAILURE() << "the bundled font " << file << " did not load";
        return true;
    }();
    (void)made;
}

} // namespace quix::app
