#pragma once

// The pointer shapes the views ask for; the window maps them to the
// desktop's cursors.

namespace quix::app {

enum class Cursor {
    Arrow,
    IBeam,
    PointingHand,
    ResizeLeftRight,
    ResizeUpDown,
    ClosedHand,
    OpenHand,
    Crosshair,
    OperationNotAllowed,
};

} // namespace quix::app
