#pragma once

// The kit's one-shot entrance animations, for any view: a short rise into
// place ("appear", for the items of a list, staggered by position), a slide
// in by the view's full height ("arrive"), and a wipe that uncovers the view
// from one edge ("reveal", for bars and charts).
//
// They leave nothing behind: the groups end on their own and the reveal's
// mask is taken off when its animation is over. They do not ask about
// reduced motion: their callers decide whether to call them. Each first
// makes sure the view has a layer and does nothing when it cannot have one.
//
// Main thread only.

#include "Platform/UI/Transaction.h"

namespace quix::app {
class View;
}

namespace quix::app::QuixKit {

// The animation keys, on the view's layer ("appear", "arrive") and on the
// reveal's mask layer ("reveal").
inline constexpr const char* riseKey = "appear";
inline constexpr const char* arrivalKey = "arrive";
inline constexpr const char* revealKey = "reveal";

// Fades the view in while it rises 4 points into place, starting 20 ms
// later for each place in the list up to the fourth.
void animateRise(View& view, int index);
// Fades the view in while it slides one full height into place, from above
// when `fromAbove`.
void animateAppearance(View& view, bool fromAbove);
// Uncovers the view from its left edge (horizontal) or its bottom edge,
// after `delay` seconds in which it stays covered.
void animateReveal(View& view, bool horizontal, double delay);

// The transaction of a state change a kit control shows (a knob, a face, a
// rule): the short duration eased out when `animated`, at once otherwise.
[[nodiscard]] Transaction::Settings stateChange(bool animated);

} // namespace quix::app::QuixKit
