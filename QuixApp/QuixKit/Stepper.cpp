#include "QuixKit/Stepper.h"

#include "QuixKit/Palette.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Font.h"

#include <algorithm>
#include <cmath>

namespace quix::app::QuixKit {

namespace {

constexpr double textPointSize = 13;

Line valueLine(std::string text)
{
    return Line { std::move(text), Font::monospacedDigitSystemFont(textPointSize), ink(), 0, false };
}

} // namespace

std::shared_ptr<Stepper> Stepper::make(std::string name, std::string unit, std::int64_t value, Range range,
    std::int64_t step, std::function<void(std::int64_t)> onChange)
{
    auto stepper = std::make_shared<Stepper>(
        Passkey {}, std::move(name), std::move(unit), value, range, step, std::move(onChange));
    const std::weak_ptr<Stepper> weak = stepper;
    stepper->decrease_->onPress = [weak] {
        if (const auto self = weak.lock())
            self->stepBy(-1);
    };
    stepper->increase_->onPress = [weak] {
        if (const auto self = weak.lock())
            self->stepBy(1);
    };
    return stepper;
}

Stepper::Stepper(Passkey, std::string name, std::string unit, std::int64_t value, Range range, std::int64_t step,
    std::function<void(std::int64_t)> onChange)
    : View(Rect {})
    , onChange(std::move(onChange))
    , name_(std::move(name))
    , unit_(std::move(unit))
    , value_(value)
    , range_(range)
    , step_(step)
    , decrease_(std::make_shared<IconButton>(
          "minus", "Decrease", QuixTone::neutral, true, "Decrease " + name_, buttonSide))
    , increase_(std::make_shared<IconButton>(
          "plus", "Increase", QuixTone::neutral, true, "Increase " + name_, buttonSide))
    , text_(std::make_shared<TextLine>(Line { {}, Font::systemFont(textPointSize), ink(), 0, false }))
{
    // The buttons carry the value for assistive technology.
    text_->accessibility().isElement = false;
    addSubview(text_);
    addSubview(decrease_);
    addSubview(increase_);
    refresh();
}

void Stepper::setValue(std::int64_t value)
{
    if (value == value_)
        return;
    value_ = value;
    refresh();
}

void Stepper::refresh()
{
    const std::string valueText = std::to_string(value_) + " " + unit_;
    text_->setLine(valueLine(valueText));
    std::string help = "From " + std::to_string(range_.lower) + " to " + std::to_string(range_.upper) + " " + unit_;
    if (step_ != 1)
        help += ", in steps of " + std::to_string(step_);
    for (IconButton* button : { decrease_.get(), increase_.get() }) {
        button->accessibility().value = valueText;
        button->accessibility().help = help;
    }
    decrease_->setEnabled(range_.lower < value_);
    increase_->setEnabled(value_ < range_.upper);
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
}

void Stepper::stepBy(int direction)
{
    const std::int64_t candidate = std::min(std::max(value_ + direction * step_, range_.lower), range_.upper);
    if (candidate == value_)
        return;
    setValue(candidate);
    if (onChange) {
        const auto report = onChange;
        report(candidate);
    }
}

double Stepper::roundedTextWidth() const
{
    const double scale = backingScaleFactor();
    return std::ceil(text_->line().width() * scale) / scale;
}

double Stepper::fittingWidth() const
{
    return roundedTextWidth() + textGap + buttonSide + buttonGap + buttonSide;
}

Size Stepper::intrinsicContentSize() const
{
    return { noIntrinsicMetric, std::max(Line::lineHeight(text_->line().font), buttonSide) };
}

void Stepper::layout()
{
    View::layout();
    const Rect b = bounds();
    const double scale = backingScaleFactor();
    const double lineHeight = Line::lineHeight(text_->line().font);
    text_->setFrame({ 0, std::round(scale * (b.height() - lineHeight) / 2) / scale, roundedTextWidth(), lineHeight });
    const Rect plus { b.width() - buttonSide, std::floor((b.height() - buttonSide) / 2), buttonSide, buttonSide };
    increase_->setFrame(plus);
    decrease_->setFrame(plus.offsetBy(-(buttonSide + buttonGap), 0));
}

} // namespace quix::app::QuixKit
