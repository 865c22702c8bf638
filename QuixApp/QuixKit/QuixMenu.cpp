#include "QuixKit/QuixMenu.h"

#include "Platform/UI/Menu.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/View.h"

namespace quix::app {

namespace {

// The gap between a view's bottom edge and the menu popped up under it.
constexpr double popUpGap = 4;

} // namespace

std::vector<QuixMenuEntry> QuixMenuEntry::cleanSeparators(const std::vector<QuixMenuEntry>& entries)
{
    std::vector<QuixMenuEntry> result;
    result.reserve(entries.size());
    for (const QuixMenuEntry& entry : entries) {
        if (entry.isSeparator() && (result.empty() || result.back().isSeparator()))
            continue;
        result.push_back(entry);
    }
    while (!result.empty() && result.back().isSeparator())
        result.pop_back();
    return result;
}

void QuixMenuEntry::decorate(MenuItem& menuItem, const std::optional<std::string>& systemImage,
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

std::unique_ptr<Menu> QuixMenuEntry::makeMenu(const std::vector<QuixMenuEntry>& entries)
{
    auto menu = std::make_unique<Menu>();
    for (const QuixMenuEntry& entry : cleanSeparators(entries))
        menu->addItem(makeItem(entry));
    return menu;
}

std::unique_ptr<MenuItem> QuixMenuEntry::makeItem(const QuixMenuEntry& entry)
{
    struct Maker {
        std::unique_ptr<MenuItem> operator()(const QuixMenuItem& item) const
        {
            // The item holds its own copy of the callback: the menu outlives
            // nothing of the value it was made from.
            auto made = std::make_unique<MenuItem>(item.title, [perform = item.perform](MenuItem&) {
                if (perform) {
                    auto run = perform;
                    run();
                }
            });
            made->setEnabled(item.enabled);
            made->setState(item.checked ? MenuItem::State::On : MenuItem::State::Off);
            decorate(*made, item.systemImage, item.identifier, item.help);
            return made;
        }
        std::unique_ptr<MenuItem> operator()(const QuixMenuSubmenu& submenu) const
        {
            auto made = std::make_unique<MenuItem>(submenu.title, nullptr);
            auto menu = makeMenu(submenu.entries);
            menu->setTitle(submenu.title);
            made->setSubmenu(std::move(menu));
            decorate(*made, submenu.systemImage, submenu.identifier, submenu.help);
            return made;
        }
        std::unique_ptr<MenuItem> operator()(const QuixMenuNote& note) const
        {
            auto made = std::make_unique<MenuItem>(note.text, nullptr);
            made->setEnabled(false);
            return made;
        }
        std::unique_ptr<MenuItem> operator()(const QuixMenuSeparator&) const { return MenuItem::separator(); }
    };
    return std::visit(Maker {}, entry.value);
}

Point QuixMenuEntry::popUpLocation(const View& view)
{
    const Rect bounds = view.bounds();
    return { 0, view.isFlipped() ? bounds.maxY() + popUpGap : bounds.minY() - popUpGap };
}

void QuixMenuEntry::popUp(const std::vector<QuixMenuEntry>& entries, const View& view)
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

} // namespace quix::app
