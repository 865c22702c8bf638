#pragma once

// The GUI application the text and symbol tests need (fonts live in its
// font database), made once for the whole test program: on the offscreen
// platform, with a font configuration that sees only the bundled fonts,
// and the bundled fonts loaded. Each test that draws or measures text calls
// this first: the application is made by the first of them, which lets tests
// that make an application of their own for a while run before them.

namespace quix::app {

void ensureTextApplication();

} // namespace quix::app
