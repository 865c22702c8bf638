#include "Shell/TypingRedirection.h"

#include <gtest/gtest.h>

namespace quix::app::shell {
namespace {

TEST(TypingRedirection, WhichKeysMoveTheFocusToTheComposer)
{
    struct Case {
        const char* name;
        const char* characters;
        KeyModifiers modifiers;
        bool functionKey;
        bool textInput;
        bool expected;
    };
    const Case cases[] = {
        { "a letter", "a", {}, false, false, true },
        { "a capital", "A", KeyModifiers::Shift, false, false, true },
        { "an accented letter with Option", "é", KeyModifiers::Option, false, false, true },
        { "an emoji of two scalars", "👍🏽", {}, false, false, true },
        { "three scalars", "abc", {}, false, false, false },
        { "already in a text input", "a", {}, false, true, false },
        { "space", " ", {}, false, false, false },
        { "return", "\r", {}, false, false, false },
        { "tab", "\t", {}, false, false, false },
        { "delete", "\x7f", {}, false, false, false },
        { "an arrow's function-key character", "\xEF\x9C\x80", {}, false, false, false },
        { "a function key", "a", {}, true, false, false },
        { "Control-A", "a", KeyModifiers::Control, false, false, false },
        { "Command-A", "a", KeyModifiers::Command, false, false, false },
        { "no characters", "", {}, false, false, false },
        { "a no-break space", "\xC2\xA0", {}, false, false, false },
        { "malformed text", "\xC3", {}, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(passesTypingTest(c.characters, c.modifiers, c.functionKey, c.textInput), c.expected);
    }
}

} // namespace
} // namespace quix::app::shell
