#pragma once

// The spinner the panels put where work is in progress: a square of `side`
// points that asks for exactly that size, turning with the given line width.

#include "QuixKit/SpinnerView.h"

#include <memory>

namespace quix::app {

[[nodiscard]] std::shared_ptr<QuixSpinnerView> portedSpinner(double side, double lineWidth);

} // namespace quix::app
