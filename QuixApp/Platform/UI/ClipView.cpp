#include "Platform/UI/ClipView.h"

#include "Platform/UI/ScrollView.h"

#include "Platform/Foundation/NotificationCenter.h"

#include <algorithm>

namespace quix::app {

ScrollingDocument::~ScrollingDocument() = default;

ClipView::ClipView()
{
    setAutoresizesSubviews(false);
}

ClipView::~ClipView() = default;

void ClipView::setDocumentView(const std::shared_ptr<View>& view)
{
    if (view == document_)
        return;
    if (document_)
        document_->removeFromSuperview();
    document_ = view;
    if (document_)
        addSubview(document_);
    setBoundsOrigin(constrainScrollPoint({ -insets_.left, leadingY() }));
    boundsOriginDidChange();
}

bool ClipView::isFlipped() const
{
    return document_ && document_->isFlipped();
}

void ClipView::setContentInsets(const EdgeInsets& insets)
{
    insets_ = insets;
    scrollTo(bounds().origin);
}

Rect ClipView::documentRect() const
{
    return document_ ? document_->frame() : Rect {};
}

Rect ClipView::documentVisibleRect() const
{
    return bounds().intersection(documentRect());
}

double ClipView::leadingY() const
{
    // The leading edge is the document's top: the smallest y in a flipped
    // system, the largest in an unflipped one.
    const Rect document = documentRect();
    if (isFlipped())
        return document.minY() - insets_.top;
    return document.maxY() + insets_.top - bounds().height();
}

ClipView::ScrollRange ClipView::scrollRange() const
{
    const Rect document = documentRect();
    const Size size = bounds().size;
    ScrollRange range;
    range.minX = document.minX() - insets_.left;
    range.maxX = std::max(range.minX, document.maxX() + insets_.right - size.width);
    if (isFlipped()) {
        range.minY = document.minY() - insets_.top;
        range.maxY = std::max(range.minY, document.maxY() + insets_.bottom - size.height);
    } else {
        range.maxY = document.maxY() + insets_.top - size.height;
        range.minY = std::min(range.maxY, document.minY() - insets_.bottom);
    }
    return range;
}

Point ClipView::constrainScrollPoint(Point point) const
{
    const ScrollRange range = scrollRange();
    return { std::clamp(point.x, range.minX, range.maxX), std::clamp(point.y, range.minY, range.maxY) };
}

void ClipView::scrollTo(Point point)
{
    setScrollOrigin(constrainScrollPoint(point));
}

void ClipView::setScrollOrigin(Point point)
{
    if (point == bounds().origin)
        return;
    setBoundsOrigin(point);
    boundsOriginDidChange();
}

void ClipView::layout()
{
    // A document that follows the clip view's width places itself again.
    if (document_)
        document_->setNeedsLayout(true);
    // A resize may leave the origin out of range; a stretch under way
    // springs back by itself.
    if (auto* scrollView = dynamic_cast<ScrollView*>(superview()); scrollView && scrollView->isAnimating())
        return;
    scrollTo(bounds().origin);
}

void ClipView::frameDidChange(const Rect& oldFrame)
{
    View::frameDidChange(oldFrame);
    if (postsFrameChanges_)
        NotificationCenter::defaultCenter().post(clipViewFrameDidChangeNotification, this);
}

void ClipView::boundsOriginDidChange()
{
    setNeedsDisplay();
    if (auto* document = dynamic_cast<ScrollingDocument*>(document_.get()))
        document->clipViewDidScroll(documentVisibleRect());
    if (auto* scrollView = dynamic_cast<ScrollView*>(superview()))
        scrollView->reflectScrolledClipView(*this);
}

} // namespace quix::app
