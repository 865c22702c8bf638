#pragma once

// Text from input methods. The desktop's input method composes text (a
// preedit shown under the caret, then committed) and asks the focused
// widget where the caret is and what text surrounds it. The window turns
// Qt's input-method events and queries into these values and hands them to
// its first responder when that responder takes input-method text.

#include "Platform/UI/Geometry.h"

#include <string>

namespace quix::app {

struct InputMethodEvent {
    // The composition under way, shown at the caret and not yet part of the
    // text; empty when there is none (any earlier one ends).
    std::string preeditString;
    // The caret inside the preedit, in UTF-16 units; -1 hides it.
    int preeditCursor { -1 };
    // Text that becomes part of the text, in place of the selection (or of
    // the replacement range when it has a length).
    std::string commitString;
    // Text around the caret the commit replaces: a start relative to the
    // caret and a length, in UTF-16 units.
    int replacementStart { 0 };
    int replacementLength { 0 };
};

class TextInputClient {
public:
    virtual ~TextInputClient() = default;

    virtual void handleInputMethodEvent(const InputMethodEvent& event) = 0;

    // What the input method asks about; positions in UTF-16 units of the
    // surrounding text.
    struct State {
        // Whether it takes text now (a read-only view does not).
        bool enabled { true };
        // Text the input method must neither show, learn nor predict
        // (passwords and keys).
        bool sensitive { false };
        Rect caretRectInWindow;
        std::u16string surroundingText;
        int cursorPosition { 0 };
        int anchorPosition { 0 };
    };
    [[nodiscard]] virtual State inputMethodState() const = 0;
};

} // namespace quix::app
