// A second process for the platform tests.
//
//   hold-lock <file>   takes the lock, prints "locked" (or the error's kind
//                      and message), and holds it until standard input ends
//   keychain-read      reads an item with the environment it was given and
//                      prints "found", "absent", or the error's kind and message

#include "Platform/Foundation/Keychain.h"
#include "Platform/Base/PlatformError.h"
#include "Platform/Base/WorkspaceLock.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

const char* kindName(quix::app::PlatformError::Kind kind)
{
    using Kind = quix::app::PlatformError::Kind;
    switch (kind) {
    case Kind::LockHeld: return "LockHeld";
    case Kind::LockUnavailable: return "LockUnavailable";
    case Kind::KeychainUnavailable: return "KeychainUnavailable";
    case Kind::KeychainFailed: return "KeychainFailed";
    case Kind::LaunchFailed: return "LaunchFailed";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold-lock") == 0) {
        try {
            auto lock = quix::app::WorkspaceLock::acquire(argv[2]);
            std::cout << "locked" << std::endl;
            char buffer[64];
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
            return 0;
        } catch (const quix::app::PlatformError& error) {
            std::cout << kindName(error.kind) << ": " << error.what() << std::endl;
            return 1;
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "keychain-read") == 0) {
        try {
            auto secret = quix::app::Keychain("com.corvane.QuixApp.tests").read("helper");
            std::cout << (secret ? "found" : "absent") << std::endl;
            return 0;
        } catch (const quix::app::PlatformError& error) {
            std::cout << kindName(error.kind) << ": " << error.what() << std::endl;
            return 1;
        }
    }
    std::fputs("usage: quix-platform-test-helper hold-lock <file> | keychain-read\n", stderr);
    return 2;
}
