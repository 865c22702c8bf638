#pragma once

// A thin horizontal bar showing `value` of `total`: a 4-point groove
// centred in the view, filled from the left by the done part. Values out
// of range show an empty or full bar; a total that is not positive shows
// none.
//
// Main thread only.

#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

#include <memory>

namespace quix::app::QuixKit {

class ProgressBar : public View {
public:
    ProgressBar(double value, double total);

    [[nodiscard]] double value() const { return value_; }
    void setValue(double value);
    [[nodiscard]] double total() const { return total_; }
    void setTotal(double total);
    // value ÷ total within 0…1; 0 when the total is not positive or either
    // is not a finite number.
    [[nodiscard]] double fraction() const;

    [[nodiscard]] Layer& track() const { return *track_; }
    [[nodiscard]] Layer& bar() const { return *bar_; }

    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void layout() override;
    void updateLayer() override;

private:
    void updateAccessibility();

    double value_;
    double total_;
    std::shared_ptr<Layer> track_;
    std::shared_ptr<Layer> bar_;
};

} // namespace quix::app::QuixKit
