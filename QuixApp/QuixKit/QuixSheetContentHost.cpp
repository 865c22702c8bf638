#include "QuixKit/QuixSheetContentHost.h"

#include "QuixKit/InheritsEnabled.h"

#include <algorithm>

namespace quix::app {

QuixSheetContentHost::QuixSheetContentHost(const Rect& frame)
    : View(frame)
{
}

void QuixSheetContentHost::setContent(std::shared_ptr<View> view, const QuixSheetWindowInherited& inherited,
    std::function<void()> requestDismiss)
{
    removeContent();
    content_ = std::move(view);
    if (auto* content = dynamic_cast<QuixSheetWindowContent*>(content_.get()))
        content->setDismissAction(std::move(requestDismiss));
    applyInherited(inherited);
    addSubview(content_);
    invalidateIntrinsicContentSize();
    setNeedsLayout(true);
}

void QuixSheetContentHost::applyInherited(const QuixSheetWindowInherited& inherited)
{
    inheritedReduceMotion_ = inherited.reduceMotion;
    if (auto* enabled = dynamic_cast<InheritsEnabled*>(content_.get()))
        enabled->setInheritedEnabled(inherited.enabled);
    if (auto* content = dynamic_cast<QuixSheetWindowContent*>(content_.get()))
        content->applyInherited(inherited);
}

void QuixSheetContentHost::removeContent()
{
    if (!content_)
        return;
    if (auto* content = dynamic_cast<QuixSheetWindowContent*>(content_.get()))
        content->resetForRelease();
    auto removed = std::move(content_);
    content_ = nullptr;
    removed->removeFromSuperview();
    inheritedReduceMotion_ = false;
    invalidateIntrinsicContentSize();
}

Size QuixSheetContentHost::measure() const
{
    if (!content_)
        return { 0, 0 };
    const Size intrinsic = content_->intrinsicContentSize();
    const Size fitting = content_->fittingSize();
    const Size current = content_->bounds().size;
    const auto axis = [](double intrinsicLength, double fittingLength, double currentLength) {
        return intrinsicLength > 0 ? intrinsicLength : std::max(fittingLength, currentLength);
    };
    return { axis(intrinsic.width, fitting.width, current.width), axis(intrinsic.height, fitting.height, current.height) };
}

void QuixSheetContentHost::layout()
{
    View::layout();
    if (content_)
        content_->setFrame(bounds());
}

} // namespace quix::app
