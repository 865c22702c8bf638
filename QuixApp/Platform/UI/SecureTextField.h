#pragma once

// A field for passwords and keys: it shows a bullet for each character, and
// its text never leaves it through the pasteboard (copy and cut do nothing)
// or through an input method's view of the surrounding text. Undo is off:
// its history would hold the secret.

#include "Platform/UI/TextField.h"

namespace quix::app {

class SecureTextField : public TextField {
public:
    explicit SecureTextField(const Rect& frame = {});
};

} // namespace quix::app
