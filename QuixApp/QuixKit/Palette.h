#pragma once

// The kit's palette: warm beige and brown neutrals, an orange accent, and
// green, amber, red and blue status colours. Each colour follows the light or
// dark appearance of the view that draws it (the dark values are lighter);
// the high-contrast variants take the values of their plain appearance.
//
// Every colour is made once, on first use from any thread, and the same
// object is returned ever after.

#include "Platform/UI/Appearance.h"
#include "Platform/UI/Color.h"
#include "QuixKit/Tone.h"

#include <cstdint>

namespace quix::app::QuixKit {

// A colour that is `light` (hex, alpha) in light appearances and `dark` in
// dark ones; both values are made once, here.
[[nodiscard]] Color dynamicColor(std::uint32_t lightHex, std::uint32_t darkHex, double lightAlpha, double darkAlpha);

// The dark colour when the appearance's best match among light and dark is
// dark; the light colour otherwise, including for an appearance that
// matches neither.
[[nodiscard]] const Color& pickForAppearance(const Appearance& appearance, const Color& dark, const Color& light);

[[nodiscard]] const Color& windowBackground();   // window, chrome and sidebar background
[[nodiscard]] const Color& surface();            // panes, sheets and content areas
[[nodiscard]] const Color& cardFill();           // cards, popovers, floating boxes
[[nodiscard]] const Color& insetFill();          // alternate cards and list rows
[[nodiscard]] const Color& terminalBackground(); // the terminal panel
[[nodiscard]] const Color& ink();                // primary text and symbols
[[nodiscard]] const Color& secondaryInk();       // secondary text, ghost button labels, the spinner ring
[[nodiscard]] const Color& tertiaryInk();        // muted text
[[nodiscard]] const Color& hairline();           // rules and box outlines
[[nodiscard]] const Color& strongHairline();     // outlines of pills, chips, switches and hover cards
[[nodiscard]] const Color& quietFill();          // resting fill of secondary controls
[[nodiscard]] const Color& activeFill();         // hovered or pressed fill of controls
[[nodiscard]] const Color& accent();             // primary button fill and accent marks
[[nodiscard]] const Color& accentInk();          // accent text and symbols (the accent tone)
[[nodiscard]] const Color& accentWash();         // accent-tinted fills of selected rows and chips
[[nodiscard]] const Color& onAccentInk();        // text and symbols on an accent fill
[[nodiscard]] const Color& success();
[[nodiscard]] const Color& warning();
[[nodiscard]] const Color& danger();             // also destructive buttons
[[nodiscard]] const Color& info();

// The ink of a tone: the accent ink, the status colour of its name, and
// `neutral` for the neutral tone (the quiet ink the control chose).
[[nodiscard]] const Color& toneInk(QuixTone tone, const Color& neutral);
[[nodiscard]] const Color& shadow();             // drop shadows of floating surfaces
[[nodiscard]] const Color& textSelection();      // selected text in read-only text views
// A series colour of the charts, given as components rather than hex.
[[nodiscard]] const Color& violet();

} // namespace quix::app::QuixKit
