#include "Platform/UI/SecureTextField.h"

namespace quix::app {

SecureTextField::SecureTextField(const Rect& frame)
    : TextField(frame)
{
    setSecure(true);
}

} // namespace quix::app
