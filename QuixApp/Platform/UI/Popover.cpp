#include "Platform/UI/Popover.h"

#include "Platform/UI/View.h"

#include <algorithm>

namespace quix::app {

namespace {

constexpr double gap = 4;

Rect onSide(Rect anchor, Size size, Popover::Edge edge)
{
    switch (edge) {
    case Popover::Edge::MinY:
        return Rect(anchor.midX() - size.width / 2, anchor.minY() - gap - size.height, size.width, size.height);
    case Popover::Edge::MaxY:
        return Rect(anchor.midX() - size.width / 2, anchor.maxY() + gap, size.width, size.height);
    case Popover::Edge::MinX:
        return Rect(anchor.minX() - gap - size.width, anchor.midY() - size.height / 2, size.width, size.height);
    case Popover::Edge::MaxX:
        return Rect(anchor.maxX() + gap, anchor.midY() - size.height / 2, size.width, size.height);
    }
    return {};
}

Popover::Edge opposite(Popover::Edge edge)
{
    switch (edge) {
    case Popover::Edge::MinY: return Popover::Edge::MaxY;
    case Popover::Edge::MaxY: return Popover::Edge::MinY;
    case Popover::Edge::MinX: return Popover::Edge::MaxX;
    case Popover::Edge::MaxX: return Popover::Edge::MinX;
    }
    return edge;
}

bool fits(const Rect& rect, const Rect& visible)
{
    return rect.minX() >= visible.minX() && rect.maxX() <= visible.maxX() && rect.minY() >= visible.minY()
        && rect.maxY() <= visible.maxY();
}

} // namespace

// Hears the panel close, whoever closed it.
class Popover::Closing final : public WindowDelegate {
public:
    explicit Closing(Popover& owner)
        : owner_(owner)
    {
    }
    void windowWillClose(Window&) override
    {
        if (owner_.didClose) {
            auto told = owner_.didClose;
            told();
        }
    }

private:
    Popover& owner_;
};

Popover::Popover()
    : closing_(std::make_unique<Closing>(*this))
{
}

Popover::~Popover()
{
    if (panel_)
        panel_->setDelegate(nullptr);
}

void Popover::setDrawHandler(Window::DrawHandler handler)
{
    drawHandler_ = std::move(handler);
    if (panel_)
        panel_->setDrawHandler(drawHandler_);
}

void Popover::setContentView(std::shared_ptr<View> view)
{
    contentView_ = std::move(view);
    if (contentView_)
        contentSize = contentView_->frame().size;
    if (panel_)
        panel_->setContentView(contentView_);
}

Rect Popover::placement(Rect anchor, Size size, Edge preferred, Rect visible)
{
    Rect frame = onSide(anchor, size, preferred);
    if (!fits(frame, visible)) {
        const Rect other = onSide(anchor, size, opposite(preferred));
        if (fits(other, visible))
            frame = other;
    }
    const double x = std::clamp(frame.minX(), visible.minX(), std::max(visible.minX(), visible.maxX() - size.width));
    const double y = std::clamp(frame.minY(), visible.minY(), std::max(visible.minY(), visible.maxY() - size.height));
    return Rect(x, y, size.width, size.height);
}

void Popover::show(Rect rect, Window& window, Edge preferredEdge)
{
    if (!panel_) {
        panel_ = std::make_unique<Panel>(Rect(0, 0, contentSize.width, contentSize.height), Window::Borderless);
        panel_->setDelegate(closing_.get());
        if (drawHandler_)
            panel_->setDrawHandler(drawHandler_);
        if (contentView_)
            panel_->setContentView(contentView_);
    }
    panel_->setTransientPopUp(behavior == Behavior::Transient);
    const Rect windowFrame = window.frame();
    const Rect anchor = rect.offsetBy(windowFrame.minX(), windowFrame.minY());
    const Rect visible = window.screenVisibleFrame().value_or(Rect(anchor.origin, contentSize));
    panel_->setFrame(placement(anchor, contentSize, preferredEdge, visible));
    panel_->makeKeyAndOrderFront();
}

void Popover::close()
{
    if (isShown())
        panel_->close();
}

bool Popover::isShown() const
{
    return panel_ && panel_->isVisible();
}

} // namespace quix::app
