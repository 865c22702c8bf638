#pragma once

// Edits a whole number within a range: the value and its unit on the left,
// minus and plus buttons on the right. A press moves the value by the step,
// held within the range, and reports it; a button at its end of the range
// is disabled. Setting the value from code reports nothing.
//
// Main thread only.

#include "QuixKit/Buttons.h"
#include "QuixKit/TextLine.h"

#include "Platform/UI/View.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quix::app::QuixKit {

class Stepper : public View {
    struct Passkey { };

public:
    struct Range {
        std::int64_t lower;
        std::int64_t upper;
    };

    static constexpr double buttonSide = 24;
    static constexpr double textGap = 8;
    static constexpr double buttonGap = 6;

    // Made in a shared owner, so that the buttons can hold it weakly.
    // `name` is what is counted, spoken with the buttons ("Decrease days").
    [[nodiscard]] static std::shared_ptr<Stepper> make(std::string name, std::string unit, std::int64_t value,
        Range range, std::int64_t step, std::function<void(std::int64_t)> onChange = {});
    Stepper(Passkey, std::string name, std::string unit, std::int64_t value, Range range, std::int64_t step,
        std::function<void(std::int64_t)> onChange);

    std::function<void(std::int64_t)> onChange;

    [[nodiscard]] std::int64_t value() const { return value_; }
    // Neither clamps nor reports.
    void setValue(std::int64_t value);
    [[nodiscard]] Range range() const { return range_; }
    [[nodiscard]] std::int64_t step() const { return step_; }

    [[nodiscard]] IconButton& decrease() const { return *decrease_; }
    [[nodiscard]] IconButton& increase() const { return *increase_; }
    [[nodiscard]] TextLine& text() const { return *text_; }

    // The width that shows the value text and both buttons.
    [[nodiscard]] double fittingWidth() const;

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;

private:
    void refresh();
    void stepBy(int direction);
    [[nodiscard]] double roundedTextWidth() const;

    std::string name_;
    std::string unit_;
    std::int64_t value_;
    Range range_;
    std::int64_t step_;
    std::shared_ptr<IconButton> decrease_;
    std::shared_ptr<IconButton> increase_;
    std::shared_ptr<TextLine> text_;
};

} // namespace quix::app::QuixKit
