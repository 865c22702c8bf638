#include "QuixKit/MenuHostView.h"

#include "QuixKit/QuixMenu.h"

#include "Platform/UI/Menu.h"

namespace quix::app {

std::shared_ptr<Menu> MenuHostView::menuForEvent(const Event&)
{
    if (!entries)
        return nullptr;
    const std::vector<QuixKit::MenuEntry> list = entries();
    if (list.empty())
        return nullptr;
    return QuixKit::makeMenu(list);
}

} // namespace quix::app
