#include "QuixKit/ActionBinding.h"

#include "QuixKit/ButtonBase.h"
#include "QuixKit/Controls.h"

namespace quix::app::QuixKit {

std::shared_ptr<ActionBinding> ActionBinding::make()
{
    return std::shared_ptr<ActionBinding>(new ActionBinding());
}

void ActionBinding::rebind(std::string entryID)
{
    entryID_ = std::move(entryID);
    ++generation_; // unsigned: wraps on overflow
}

void ActionBinding::reset()
{
    entryID_.reset();
    ++generation_;
}

ActionBinding::Token ActionBinding::token()
{
    return Token { weak_from_this(), generation_, entryID_ };
}

void ActionBinding::adoptButtons(View& view)
{
    for (Control* control : controls(view)) {
        if (auto* button = dynamic_cast<ButtonBase*>(control))
            button->actionBinding = weak_from_this();
    }
}

bool ActionBinding::Token::isCurrent() const
{
    const std::shared_ptr<ActionBinding> binding = owner.lock();
    if (!binding || !entryID)
        return false;
    return binding->generation_ == generation && binding->entryID_ == entryID;
}

void ActionBinding::Token::run(const std::function<void()>& action) const
{
    if (isCurrent() && action)
        action();
}

std::vector<MenuEntry> ActionBinding::Token::guarding(const std::vector<MenuEntry>& entries) const
{
    std::vector<MenuEntry> guarded;
    guarded.reserve(entries.size());
    for (const MenuEntry& entry : entries) {
        MenuEntry copy = entry;
        if (auto* item = std::get_if<MenuItem>(&copy.value)) {
            item->perform = [token = *this, perform = std::move(item->perform)] { token.run(perform); };
        } else if (auto* submenu = std::get_if<Submenu>(&copy.value)) {
            submenu->entries = guarding(submenu->entries);
        }
        guarded.push_back(std::move(copy));
    }
    return guarded;
}

} // namespace quix::app::QuixKit
