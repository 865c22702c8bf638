#pragma once

// A capsule track with a capsule bar filled from the left to a share, in
// the caller's colour. The container sizes it. Not an accessibility
// element: the text beside it says the figure.
//
// Main thread only.

#include "Platform/UI/Color.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

#include <memory>

namespace quix::app::QuixKit {

class ShareBar final : public View {
public:
    ShareBar(Color tone, double fraction);

    [[nodiscard]] double fraction() const { return fraction_; }
    // Shown clamped to 0…1.
    void setFraction(double fraction);
    [[nodiscard]] const Color& tone() const { return tone_; }
    void setTone(Color tone);

    [[nodiscard]] Layer& track() const { return *track_; }
    [[nodiscard]] Layer& bar() const { return *bar_; }

    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;
    void viewDidChangeEffectiveAppearance() override;

private:
    Color tone_;
    double fraction_;
    std::shared_ptr<Layer> track_;
    std::shared_ptr<Layer> bar_;
};

} // namespace quix::app::QuixKit
