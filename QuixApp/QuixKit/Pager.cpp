#include "QuixKit/Pager.h"

#include "QuixKit/SymbolView.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quix::app::QuixKit {

Pager::Pager(std::string previousTitle, std::string nextTitle, std::shared_ptr<View> center, bool previousEnabled,
    bool nextEnabled, std::function<void()> previousAction, std::function<void()> nextAction)
    : View(Rect {})
    , previous_(std::make_shared<Button>(std::move(previousTitle), Button::Style::secondary, true,
          std::string("chevron.left"), std::move(previousAction)))
    , next_(std::make_shared<Button>(std::move(nextTitle), Button::Style::secondary, true,
          std::string("chevron.right"), std::move(nextAction)))
    , center_(std::move(center))
{
    next_->setSymbolTrailing(true);
    addSubview(previous_);
    addSubview(center_);
    addSubview(next_);
    previous_->setEnabled(previousEnabled);
    next_->setEnabled(nextEnabled);
}

Size Pager::intrinsicContentSize() const
{
    const Size before = previous_->intrinsicContentSize();
    const Size middle = center_->fittingSize();
    const Size after = next_->intrinsicContentSize();
    return { before.width + middle.width + after.width + 2 * gap,
        std::max({ before.height, middle.height, after.height }) };
}

void Pager::layout()
{
    View::layout();
    const double scale = backingScale(*this);
    const double height = bounds().height();
    double x = 0;
    const auto place = [&](View& view, Size size) {
        const double y = std::round((height - size.height) * 0.5 * scale) / scale;
        view.setFrame({ x, y, size.width, size.height });
        x += size.width + gap;
    };
    place(*previous_, previous_->intrinsicContentSize());
    place(*center_, center_->fittingSize());
    place(*next_, next_->intrinsicContentSize());
}

} // namespace quix::app::QuixKit
