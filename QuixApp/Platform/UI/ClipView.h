#pragma once

// The view a scroll view shows its document through. Its bounds origin is
// the scroll position: the document view is placed in the clip view's bounds
// coordinates, and moving the bounds origin moves what is seen. The clip
// view takes the document's flippedness, so positions read the same way in
// both.
//
// Content insets widen the range the bounds may move over, so the document
// can rest below a toolbar or above a bar that overlaps the clip view while
// its ends can still be scrolled into the open.

#include "Platform/UI/View.h"

#include <memory>

namespace quix::app {

// Posted on the default notification centre, with the clip view as object,
// after each change of its frame, by a clip view that was asked to.
inline constexpr const char* clipViewFrameDidChangeNotification = "ClipViewFrameDidChangeNotification";

// A document that places its content by what is visible (a table creating
// only the rows on screen) hears every move of its clip view.
class ScrollingDocument {
public:
    virtual ~ScrollingDocument();
    virtual void clipViewDidScroll(const Rect& visibleRect) = 0;
};

class ClipView : public View {
public:
    ClipView();
    ~ClipView() override;

    [[nodiscard]] View* documentView() const { return document_.get(); }
    [[nodiscard]] std::shared_ptr<View> sharedDocumentView() const { return document_; }
    // Replaces the document (null removes it) and moves to its origin.
    void setDocumentView(const std::shared_ptr<View>& view);

    [[nodiscard]] bool isFlipped() const override;

    [[nodiscard]] EdgeInsets contentInsets() const { return insets_; }
    void setContentInsets(const EdgeInsets& insets);

    // The document's frame, in this view's bounds coordinates; empty
    // without a document.
    [[nodiscard]] Rect documentRect() const;
    // The part of the document that is seen.
    [[nodiscard]] Rect documentVisibleRect() const;

    // The bounds origins that keep the document (widened by the insets) in
    // view; a document smaller than the clip view rests at its leading edge.
    struct ScrollRange {
        double minX { 0 };
        double maxX { 0 };
        double minY { 0 };
        double maxY { 0 };
    };
    [[nodiscard]] ScrollRange scrollRange() const;
    [[nodiscard]] Point constrainScrollPoint(Point point) const;

    // Moves the bounds origin to `point`, held inside the scroll range.
    void scrollTo(Point point);
    // Moves the bounds origin to `point` as it is, past the range's edges
    // too: for the elastic stretch of a scroll view.
    void setScrollOrigin(Point point);

    // Off by default: only a watcher that follows the clip view's size
    // pays for a notice on every resize.
    [[nodiscard]] bool postsFrameChangedNotifications() const { return postsFrameChanges_; }
    void setPostsFrameChangedNotifications(bool value) { postsFrameChanges_ = value; }

    void layout() override;

protected:
    void frameDidChange(const Rect& oldFrame) override;

private:
    void boundsOriginDidChange();
    [[nodiscard]] double leadingY() const;

    std::shared_ptr<View> document_;
    EdgeInsets insets_;
    bool postsFrameChanges_ { false };
};

} // namespace quix::app
