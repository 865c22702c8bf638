#include "QuixKit/QuixMenu.h"

#include "Platform/UI/Menu.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/View.h"

namespace quix::app::QuixKit {

namespace {

// The gap between a view's bottom edge and the menu popped up under it.
constexpr double popUpGap = 4;

} // namespace

bool isSeparator(const MenuEntry& entry)
{
    return std::holds_alternative<MenuSeparator>(entry.value);
}

std::vector<MenuEntry> cleanSeparators(const std::vector<MenuEntry>& entries)
{
    std::vector<MenuEntry> result;
    result.reserve(entries.size());
    for (const MenuEntry& entry : entries) {
        if (isSeparator(entry) && (result.empty() || isSeparator(result.back())))
            continue;
        result.push_back(entry);
    }
    while (!result.empty() && isSeparator(result.back()))
        result.pop_back();
    return result;
}

void decorate(app::MenuItem& menuItem, const std::optional<std::string>& systemImage,
    const std::optional<std::string>& identifier, const std::optional<std::string>& help)
{
    if (systemImage && symbolIconName(*systemImage))
        menuItem.setSymbolName(*systemImage);
    if (identifier) {
        menuItem.setIdentifier(*identifier);
        menuItem.setAccessibilityIdentifier(*identifier);
    }
    menuItem.setToolTip(help.value_or(std::string {}));
}

std::unique_ptr<Menu> makeMenu(const std::vector<MenuEntry>& entries)
{
    auto menu = std::make_unique<Menu>();
    for (const MenuEntry& entry : cleanSeparators(entries))
        menu->addItem(makeItem(entry));
    return menu;
}

std::unique_ptr<app::MenuItem> makeItem(const MenuEntry& entry)
{
    struct Maker {
        std::unique_ptr<app::MenuItem> operator()(const MenuItem& item) const
        {
            // The menu item holds its own copy of the callback.
            auto made = std::make_unique<app::MenuItem>(item.title, [perform = item.perform](app::MenuItem&) {
                if (perform) {
                    auto run = perform;
                    run();
                }
            });
            made->setEnabled(item.enabled);
            made->setState(item.checked ? app::MenuItem::State::On : app::MenuItem::State::Off);
            decorate(*made, item.systemImage, item.identifier, item.help);
            return made;
        }
        std::unique_ptr<app::MenuItem> operator()(const Submenu& submenu) const
        {
            auto made = std::make_unique<app::MenuItem>(submenu.title, nullptr);
            auto menu = makeMenu(submenu.entries);
            menu->setTitle(submenu.title);
            made->setSubmenu(std::move(menu));
            decorate(*made, submenu.systemImage, submenu.identifier, submenu.help);
            return made;
        }
        std::unique_ptr<app::MenuItem> operator()(const MenuNote& note) const
        {
            auto made = std::make_unique<app::MenuItem>(note.text, nullptr);
            made->setEnabled(false);
            return made;
        }
        std::unique_ptr<app::MenuItem> operator()(const MenuSeparator&) const { return app::MenuItem::separator(); }
    };
    return std::visit(Maker {}, entry.value);
}

Point popUpLocation(const View& view)
{
    const Rect bounds = view.bounds();
    return { 0, view.isFlipped() ? bounds.maxY() + popUpGap : bounds.minY() - popUpGap };
}

void popUp(const std::vector<MenuEntry>& entries, const View& view)
{
    // The menu must outlive this call: it is up until the user chooses or
    // dismisses it. Only one kit menu is up at a time, so the newest one
    // replaces the last.
    static std::unique_ptr<Menu> shown;
    auto menu = makeMenu(entries);
    if (!view.window() || menu->numberOfItems() == 0)
        return;
    if (shown)
        shown->cancelTracking();
    shown = std::move(menu);
    shown->popUp(popUpLocation(view), view);
}

} // namespace quix::app::QuixKit
