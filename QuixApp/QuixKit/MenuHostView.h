#pragma once

// A flipped container whose context menu is built from kit menu entries
// each time one is wanted, so it always shows the state of the moment.

#include "QuixKit/MenuEntry.h"

#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace quix::app {

class MenuHostView : public View {
public:
    using View::View;

    // Asked for each time a context menu is wanted; unset: no menu.
    std::function<std::vector<QuixKit::MenuEntry>()> entries;

    [[nodiscard]] bool isFlipped() const override { return true; }
    // The menu of the entries now; none without entries.
    [[nodiscard]] std::shared_ptr<Menu> menuForEvent(const Event& event) override;
};

} // namespace quix::app
