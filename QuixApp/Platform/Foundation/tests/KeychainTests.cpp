#include "Platform/Foundation/Keychain.h"
#include "Platform/Base/PlatformError.h"
#include "Platform/Foundation/ProcessLauncher.h"

#include "ChildOutput.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

namespace quix::app {
namespace {

// scripts/test runs the tests with a Secret Service of their own (an
// unlocked GNOME Keyring in a private D-Bus session) and sets
// QUIX_TEST_KEYCHAIN. Elsewhere the test skips: it must not write into the
// keyring of the user's own desktop session.
bool hasSecretService()
{
    return std::getenv("QUIX_TEST_KEYCHAIN") != nullptr;
}

TEST(Keychain, StoresReadsReplacesAndDeletesAnItem)
{
    if (!hasSecretService())
        GTEST_SKIP() << "no Secret Service in this environment; scripts/test provides one";
    const Keychain keychain("com.corvane.QuixApp.tests");
    const std::string account = "store-read-delete-" + std::to_string(::getpid());
    ASSERT_EQ(keychain.read(account), std::nullopt);

    const std::string document = R"({"profiles":[{"apiKey":"sk-live-é-1234"}]})";
    keychain.store(account, document, "Quix test item");
    EXPECT_EQ(keychain.read(account), document);

    keychain.store(account, "replaced", "Quix test item");
    EXPECT_EQ(keychain.read(account), "replaced");

    // Another service's item of the same account is another item.
    EXPECT_EQ(Keychain("com.corvane.QuixApp.other-tests").read(account), std::nullopt);

    EXPECT_TRUE(keychain.remove(account));
    EXPECT_EQ(keychain.read(account), std::nullopt);
    EXPECT_FALSE(keychain.remove(account));
}

TEST(Keychain, RefusesNulCharactersBeforeAskingTheService)
{
    const Keychain keychain("com.corvane.QuixApp.tests");
    try {
        keychain.store("account", std::string("se\0cret", 7), "label");
        FAIL() << "stored a secret with a NUL character";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.kind, PlatformError::Kind::KeychainFailed);
        EXPECT_STREQ(error.what(), "The keychain secret holds a NUL character.");
    }
}

// Without a session bus the keychain refuses with its sentence; nothing is
// stored anywhere else. A process of its own, since the bus connection of a
// process is made once and kept.
TEST(Keychain, WithoutASecretServiceEveryCallRefuses)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
    };
    const Case cases[] = {
        { "no session bus at all", { { "HOME", "/nonexistent" } } },
        { "a bus address nobody listens on",
            { { "HOME", "/nonexistent" }, { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchRequest request;
        request.executable = QUIX_PLATFORM_TEST_HELPER;
        request.arguments = { "keychain-read" };
        request.environment = c.environment;
        auto child = ChildProcess::launch(std::move(request));
        child->standardInput().reset();
        EXPECT_EQ(test::readLine(child->standardOutput()),
            "KeychainUnavailable: No keyring service is available. Start the desktop's keyring (for example GNOME "
            "Keyring) and try again; secrets are never stored elsewhere.");
        EXPECT_EQ(WEXITSTATUS(child->waitForExit()), 1);
    }
}

} // namespace
} // namespace quix::app
