#pragma once

// A previous and a next button, with chevrons, on either side of a centre
// view (a page counter), in one line 8 points apart. Each piece keeps its
// own size and is centred vertically; nothing stretches and the group is
// not centred horizontally.
//
// Main thread only.

#include "QuixKit/Buttons.h"

#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <string>

namespace quix::app::QuixKit {

class Pager : public View {
public:
    static constexpr double gap = 8;

    Pager(std::string previousTitle, std::string nextTitle, std::shared_ptr<View> center, bool previousEnabled,
        bool nextEnabled, std::function<void()> previousAction, std::function<void()> nextAction);

    [[nodiscard]] Button& previous() const { return *previous_; }
    [[nodiscard]] Button& next() const { return *next_; }
    [[nodiscard]] View& center() const { return *center_; }

    void setPreviousEnabled(bool enabled) { previous_->setEnabled(enabled); }
    void setNextEnabled(bool enabled) { next_->setEnabled(enabled); }

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;

private:
    std::shared_ptr<Button> previous_;
    std::shared_ptr<Button> next_;
    std::shared_ptr<View> center_;
};

} // namespace quix::app::QuixKit
