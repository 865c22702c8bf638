#include "QuixKit/Controls.h"

#include "Platform/UI/Control.h"
#include "Platform/UI/View.h"

namespace quix::app::QuixKit {

namespace {

void collect(View& view, std::vector<Control*>& found)
{
    if (auto* control = dynamic_cast<Control*>(&view))
        found.push_back(control);
    for (const auto& subview : view.subviews())
        collect(*subview, found);
}

} // namespace

std::vector<Control*> controls(View& view)
{
    std::vector<Control*> found;
    collect(view, found);
    return found;
}

std::vector<Control*> controlsInViews(std::span<View* const> views)
{
    std::vector<Control*> found;
    for (View* view : views)
        collect(*view, found);
    return found;
}

} // namespace quix::app::QuixKit
