#include "Platform/UI/Menu.h"

#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include <cassert>
#include <cstdio>
#include <exception>

namespace quix::app {

namespace {

QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

QKeySequence shortcutText(const KeyEquivalent& equivalent)
{
    return QKeySequence(toQt(equivalent.desktopChord()), QKeySequence::PortableText);
}

// Qt's screen coordinates run down from the top of the primary screen; ours
// run up from its bottom.
QPoint toQtScreen(Point p)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double height = screen ? screen->geometry().height() : 0;
    return QPoint(static_cast<int>(p.x), static_cast<int>(height - p.y));
}

} // namespace

// The Qt side of a menu that is up: one QMenu per opened level, rebuilt from
// our tree each time a level opens. Items are reached through their liveness
// token, so an item removed while the menu is up is simply not run.
struct Menu::Presentation {
    QPointer<QMenu> root;
};

namespace {

struct ItemHandle {
    MenuItem* item;
    std::weak_ptr<void> alive;
};

void fill(QMenu* qmenu, Menu& menu, const std::shared_ptr<std::vector<ItemHandle>>& handles);

} // namespace

MenuItem::MenuItem(std::string title, std::function<void(MenuItem&)> action, KeyEquivalent keyEquivalent)
    : title_(std::move(title))
    , action_(std::move(action))
    , keyEquivalent_(keyEquivalent)
{
}

MenuItem::~MenuItem() = default;

std::unique_ptr<MenuItem> MenuItem::separator()
{
    std::unique_ptr<MenuItem> item(new MenuItem());
    item->separator_ = true;
    return item;
}

void MenuItem::setSubmenu(std::unique_ptr<Menu> submenu)
{
    if (submenu_)
        submenu_->supermenu_ = nullptr;
    submenu_ = std::move(submenu);
    if (submenu_)
        submenu_->supermenu_ = menu_;
}

void MenuItem::performAction()
{
    if (!action_)
        return;
    // The action may destroy this item: run a copy.
    auto action = action_;
    action(*this);
}

Menu::Menu(std::string title)
    : title_(std::move(title))
{
}

Menu::~Menu()
{
    cancelTracking();
}

MenuItem* Menu::itemWithTitle(std::string_view title) const
{
    for (const auto& item : items_)
        if (item->title() == title)
            return item.get();
    return nullptr;
}

long Menu::indexOfItem(const MenuItem& item) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == &item)
            return static_cast<long>(i);
    return -1;
}

MenuItem& Menu::addItem(std::unique_ptr<MenuItem> item)
{
    return insertItem(std::move(item), items_.size());
}

MenuItem& Menu::insertItem(std::unique_ptr<MenuItem> item, std::size_t index)
{
    assert(item && !item->menu_);
    item->menu_ = this;
    if (item->submenu_)
        item->submenu_->supermenu_ = this;
    MenuItem& ref = *item;
    items_.insert(items_.begin() + static_cast<long>(std::min(index, items_.size())), std::move(item));
    return ref;
}

std::unique_ptr<MenuItem> Menu::removeItem(const MenuItem& item)
{
    const long index = indexOfItem(item);
    if (index < 0)
        return nullptr;
    auto taken = std::move(items_[static_cast<std::size_t>(index)]);
    items_.erase(items_.begin() + index);
    taken->menu_ = nullptr;
    if (taken->submenu_)
        taken->submenu_->supermenu_ = nullptr;
    return taken;
}

void Menu::removeAllItems()
{
    while (!items_.empty())
        removeItem(*items_.back());
}

const std::function<bool(MenuItem&)>* Menu::validator() const
{
    for (const Menu* menu = this; menu; menu = menu->supermenu_)
        if (menu->validator_)
            return &menu->validator_;
    return nullptr;
}

bool Menu::validate(MenuItem& item) const
{
    if (item.isSeparatorItem())
        return false;
    if (!item.hasAction())
        return item.isEnabled();
    if (const auto* v = validator())
        item.setEnabled((*v)(item));
    return item.isEnabled();
}

void Menu::update()
{
    if (updateHook_) {
        auto hook = updateHook_;
        hook(*this);
    }
    for (const auto& item : items_)
        static_cast<void>(validate(*item));
}

bool Menu::performKeyEquivalent(const KeyPress& press)
{
    if (updateHook_) {
        auto hook = updateHook_;
        hook(*this);
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        MenuItem& item = *items_[i];
        if (item.submenu() && item.submenu()->performKeyEquivalent(press))
            return true;
        if (item.isSeparatorItem() || !press.matches(item.keyEquivalent()))
            continue;
        if (validate(item))
            item.performAction();
        return true;
    }
    return false;
}

namespace {

void fill(QMenu* qmenu, Menu& menu, const std::shared_ptr<std::vector<ItemHandle>>& handles)
{
    qmenu->clear();
    qmenu->setToolTipsVisible(true);
    menu.update();
    for (std::size_t i = 0; i < menu.numberOfItems(); ++i) {
        MenuItem& item = menu.itemAt(i);
        if (item.isSeparatorItem()) {
            qmenu->addSeparator();
            continue;
        }
        if (Menu* sub = item.submenu()) {
            QMenu* child = qmenu->addMenu(toQt(item.title()));
            child->setEnabled(item.isEnabled() || !item.hasAction());
            QObject::connect(child, &QMenu::aboutToShow, child, [child, sub, handles] {
                fill(child, *sub, handles);
            });
            // Qt shows an empty submenu greyed out; give it its items now so
            // that it can be opened.
            fill(child, *sub, handles);
            continue;
        }
        QAction* action = qmenu->addAction(toQt(item.title()));
        action->setEnabled(item.isEnabled());
        action->setToolTip(toQt(item.toolTip()));
        if (!item.keyEquivalent().isEmpty())
            action->setShortcut(shortcutText(item.keyEquivalent()));
        // The dispatcher handles equivalents; the menu only shows them.
        action->setShortcutContext(Qt::WidgetShortcut);
        if (item.state() != MenuItem::State::Off) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const std::size_t handle = handles->size();
        handles->push_back({ &item, item.livenessToken() });
        action->setData(static_cast<qulonglong>(handle));
        QObject::connect(action, &QAction::triggered, action, [handles, handle] {
            const ItemHandle h = (*handles)[handle];
            if (h.alive.expired())
                return;
            // Exceptions never unwind through Qt's event loop.
            try {
                h.item->performAction();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Menu action failed: %s\n", error.what());
            }
        });
    }
}

} // namespace

void Menu::popUp(Point screenLocation)
{
    assert(qobject_cast<QApplication*>(QCoreApplication::instance()));
    cancelTracking();
    if (!presentation_)
        presentation_ = std::make_unique<Presentation>();
    auto* qmenu = new QMenu();
    qmenu->setAttribute(Qt::WA_DeleteOnClose);
    qmenu->setTitle(toQt(title_));
    auto handles = std::make_shared<std::vector<ItemHandle>>();
    fill(qmenu, *this, handles);
    QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, [qmenu] { qmenu->deleteLater(); });
    presentation_->root = qmenu;
    qmenu->popup(toQtScreen(screenLocation));
}

void Menu::popUp(Point location, const View& view)
{
    const Window* window = view.window();
    if (!window)
        return;
    const Point inWindow = view.convertTo(location, nullptr);
    const Rect frame = window->frame();
    popUp({ frame.minX() + inWindow.x, frame.minY() + inWindow.y });
}

void Menu::cancelTracking()
{
    if (presentation_ && presentation_->root) {
        presentation_->root->hide();
        presentation_->root->deleteLater();
        presentation_->root = nullptr;
    }
}

bool Menu::isTracking() const
{
    return presentation_ && presentation_->root && presentation_->root->isVisible();
}

bool Menu::chooseWhileTracking(const MenuItem& item)
{
    if (!isTracking())
        return false;
    const long index = indexOfItem(item);
    if (index < 0)
        return false;
    int position = 0;
    for (QAction* action : presentation_->root->actions()) {
        if (position++ != index)
            continue;
        if (!action->isEnabled() || action->menu())
            return false;
        // As a click would: the menu closes, the action runs from the loop.
        presentation_->root->hide();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive = item.livenessToken(), target = const_cast<MenuItem*>(&item)] {
                if (alive.expired())
                    return;
                try {
                    target->performAction();
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "Menu action failed: %s\n", error.what());
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    return false;
}

} // namespace quix::app
