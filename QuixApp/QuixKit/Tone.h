#pragma once

// What badges, icon badges, icon buttons, notes and status texts are
// coloured by instead of a colour: each control picks the ink for a tone
// (the accent tone takes the accent ink, the status tones the palette
// colours of their names, and the neutral tone a quiet ink of the
// control's choosing).

namespace quix::app {

enum class QuixTone {
    neutral,
    accent,
    success,
    warning,
    danger,
    info,
};

} // namespace quix::app
