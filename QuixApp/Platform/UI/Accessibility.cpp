#include "Platform/UI/Accessibility.h"

#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QAccessibleInterface>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <variant>

namespace quix::app {

namespace {

// What one accessible object stands for: a view, or an element drawn by a
// view.
using Subject = std::variant<std::weak_ptr<View>, std::weak_ptr<AccessibilityElement>>;

QAccessibleInterface* interfaceForView(const std::shared_ptr<View>& view);
QAccessibleInterface* interfaceForElement(const std::shared_ptr<AccessibilityElement>& element,
    const std::shared_ptr<View>& parentView);
QAccessibleInterface* rootOf(Window* window);

QAccessible::Role toQt(AccessibilityRole role)
{
    switch (role) {
    case AccessibilityRole::Unknown:
    case AccessibilityRole::Group:
        return QAccessible::Grouping;
    case AccessibilityRole::StaticText:
    case AccessibilityRole::Heading:
        return QAccessible::StaticText;
    case AccessibilityRole::Button:
        return QAccessible::Button;
    case AccessibilityRole::MenuButton:
        return QAccessible::ButtonMenu;
    case AccessibilityRole::CheckBox:
        return QAccessible::CheckBox;
    case AccessibilityRole::Image:
        return QAccessible::Graphic;
    case AccessibilityRole::TextField:
    case AccessibilityRole::TextArea:
        return QAccessible::EditableText;
    case AccessibilityRole::Link:
        return QAccessible::Link;
    case AccessibilityRole::List:
        return QAccessible::List;
    case AccessibilityRole::Row:
        return QAccessible::Row;
    case AccessibilityRole::Cell:
        return QAccessible::Cell;
    case AccessibilityRole::Table:
        return QAccessible::Table;
    case AccessibilityRole::Outline:
        return QAccessible::Tree;
    case AccessibilityRole::ScrollArea:
        return QAccessible::Pane;
    case AccessibilityRole::ProgressIndicator:
        return QAccessible::ProgressBar;
    }
    return QAccessible::Grouping;
}

// Whether a view is a node of its own in the tree; the others are passed
// through, their children taking their place. The content view is always
// one, and so is a view that gives elements of its own.
bool isNode(const View& view)
{
    if (!view.superview())
        return true;
    const AccessibilityProperties* p = view.accessibilityIfSet();
    if (!p)
        return false;
    if (p->accessibleElements)
        return true;
    return p->isElement.value_or(p->role != AccessibilityRole::Unknown);
}

void collectNodes(const View& view, std::vector<QAccessibleInterface*>& result)
{
    for (const auto& subview : view.subviews()) {
        if (subview->isHidden())
            continue;
        if (isNode(*subview)) {
            if (QAccessibleInterface* iface = interfaceForView(subview))
                result.push_back(iface);
        } else {
            collectNodes(*subview, result);
        }
    }
}

// A rectangle in a view's bounds, on screen in Qt's pixels-down system.
QRect screenRect(const View& view, const Rect& rectInView)
{
    Window* window = view.window();
    if (!window)
        return {};
    const Rect inWindow = view.convertTo(rectInView, nullptr);
    const double height = window->frame().height();
    const QPoint origin = window->qtWindow()->mapToGlobal(QPoint(0, 0));
    return QRect(origin.x() + static_cast<int>(std::lround(inWindow.minX())),
        origin.y() + static_cast<int>(std::lround(height - inWindow.maxY())),
        static_cast<int>(std::lround(inWindow.width())), static_cast<int>(std::lround(inWindow.height())));
}

// The navigation of an element whose children are listed afresh each time.
QAccessibleInterface* listedChild(const std::vector<QAccessibleInterface*>& children, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < children.size() ? children[static_cast<std::size_t>(index)]
                                                                            : nullptr;
}

int listedIndex(const std::vector<QAccessibleInterface*>& children, const QAccessibleInterface* child)
{
    const auto it = std::find(children.begin(), children.end(), child);
    return it == children.end() ? -1 : static_cast<int>(it - children.begin());
}

// The accessible object of a view or an element: what both share.
class SubjectAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // What the object stands for, by address: for the cache's checks.
    [[nodiscard]] virtual const void* subjectAddress() const = 0;

    [[nodiscard]] virtual const AccessibilityProperties* properties() const = 0;
    [[nodiscard]] virtual std::vector<QAccessibleInterface*> childList() const = 0;

    QObject* object() const override { return nullptr; }

    QAccessibleInterface* child(int index) const override { return listedChild(childList(), index); }

    int childCount() const override { return static_cast<int>(childList().size()); }

    int indexOfChild(const QAccessibleInterface* child) const override { return listedIndex(childList(), child); }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const auto children = childList();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if ((*it)->rect().contains(x, y))
                return *it;
        return nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        const AccessibilityProperties* p = properties();
        if (!p)
            return {};
        switch (kind) {
        case QAccessible::Name:
            return QString::fromStdString(p->label);
        case QAccessible::Value:
            return QString::fromStdString(p->value);
        case QAccessible::Help:
        case QAccessible::Description:
            return QString::fromStdString(p->help);
        // Qt 6.4 carries no identifier of its own: it travels as the user
        // text, which test tools read.
        case QAccessible::UserText:
            return QString::fromStdString(p->identifier);
        default:
            return {};
        }
    }

    void setText(QAccessible::Text, const QString&) override { }

    QAccessible::Role role() const override
    {
        const AccessibilityProperties* p = properties();
        return toQt(p ? p->role : AccessibilityRole::Unknown);
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        const AccessibilityProperties* p = properties();
        if (!p)
            return names;
        if (p->press)
            names << pressAction();
        for (const auto& action : p->customActions)
            names << QString::fromStdString(action.name);
        return names;
    }

    void doAction(const QString& name) override
    {
        const AccessibilityProperties* p = properties();
        if (!p || !p->isEnabled)
            return;
        if (name == pressAction() && p->press) {
            auto press = p->press;
            press();
            return;
        }
        for (const auto& action : p->customActions)
            if (QString::fromStdString(action.name) == name && action.handler) {
                auto handler = action.handler;
                handler();
                return;
            }
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    static std::vector<QAccessibleInterface*> elementChildren(const AccessibilityProperties& p,
        const std::shared_ptr<View>& parentView)
    {
        std::vector<QAccessibleInterface*> result;
        for (const auto& element : p.accessibleElements())
            if (element)
                if (QAccessibleInterface* iface = interfaceForElement(element, parentView))
                    result.push_back(iface);
        return result;
    }
};

class ViewAccessible final : public SubjectAccessible {
public:
    explicit ViewAccessible(const std::shared_ptr<View>& view)
        : view_(view)
    {
    }

    bool isValid() const override { return !view_.expired(); }
    const void* subjectAddress() const override { return view_.lock().get(); }

    const AccessibilityProperties* properties() const override
    {
        const auto view = view_.lock();
        return view ? view->accessibilityIfSet() : nullptr;
    }

    std::vector<QAccessibleInterface*> childList() const override
    {
        std::vector<QAccessibleInterface*> result;
        const auto view = view_.lock();
        if (!view)
            return result;
        const AccessibilityProperties* p = view->accessibilityIfSet();
        if (p && p->accessibleElements)
            return elementChildren(*p, view);
        collectNodes(*view, result);
        return result;
    }

    QWindow* window() const override
    {
        const auto view = view_.lock();
        return view && view->window() ? view->window()->qtWindow() : nullptr;
    }

    QAccessibleInterface* parent() const override
    {
        const auto view = view_.lock();
        if (!view)
            return nullptr;
        for (View* ancestor = view->superview(); ancestor; ancestor = ancestor->superview())
            if (isNode(*ancestor))
                return interfaceForView(ancestor->weak_from_this().lock());
        return rootOf(view->window());
    }

    QRect rect() const override
    {
        const auto view = view_.lock();
        return view ? screenRect(*view, view->bounds()) : QRect();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const auto view = view_.lock();
        if (!view)
            return state;
        const AccessibilityProperties* p = view->accessibilityIfSet();
        state.disabled = p && !p->isEnabled;
        state.invisible = view->isHiddenOrHasHiddenAncestor();
        state.focusable = view->acceptsFirstResponder();
        state.focused = view->window() && view->window()->firstResponder() == view.get();
        return state;
    }

private:
    std::weak_ptr<View> view_;
};

class ElementAccessible final : public SubjectAccessible {
public:
    ElementAccessible(const std::shared_ptr<AccessibilityElement>& element, const std::shared_ptr<View>& parentView)
        : element_(element)
        , parentView_(parentView)
    {
    }

    bool isValid() const override { return !element_.expired() && !parentView_.expired(); }
    const void* subjectAddress() const override { return element_.lock().get(); }

    const AccessibilityProperties* properties() const override
    {
        const auto element = element_.lock();
        return element ? &element->properties : nullptr;
    }

    std::vector<QAccessibleInterface*> childList() const override
    {
        const auto element = element_.lock();
        const auto view = parentView_.lock();
        if (!element || !view || !element->properties.accessibleElements)
            return {};
        return elementChildren(element->properties, view);
    }

    QWindow* window() const override
    {
        const auto view = parentView_.lock();
        return view && view->window() ? view->window()->qtWindow() : nullptr;
    }

    QAccessibleInterface* parent() const override { return interfaceForView(parentView_.lock()); }

    QRect rect() const override
    {
        const auto element = element_.lock();
        const auto view = parentView_.lock();
        return element && view ? screenRect(*view, element->frameInParent) : QRect();
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const auto element = element_.lock();
        state.disabled = element && !element->properties.isEnabled;
        return state;
    }

private:
    std::weak_ptr<AccessibilityElement> element_;
    std::weak_ptr<View> parentView_;
};

// The Announcer's live region.
class AnnouncementAccessible final : public QAccessibleInterface {
public:
    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        Window* window = Window::keyWindow();
        const auto windows = Window::windows();
        if (!window && !windows.empty())
            window = windows.front();
        return rootOf(window);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override { return kind == QAccessible::Name ? text_ : QString(); }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }

    QString text_;
};

// The root of one window: the content view and the live region.
class WindowAccessible final : public QAccessibleObject {
public:
    WindowAccessible(QWindow* qtWindow, Window& window)
        : QAccessibleObject(qtWindow)
        , window_(&window)
    {
    }

    [[nodiscard]] Window* owner() const
    {
        const auto windows = Window::windows();
        return std::find(windows.begin(), windows.end(), window_) != windows.end() ? window_ : nullptr;
    }

    QWindow* window() const override { return qobject_cast<QWindow*>(object()); }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }

    std::vector<QAccessibleInterface*> childList() const
    {
        std::vector<QAccessibleInterface*> result;
        Window* owner = this->owner();
        if (!owner)
            return result;
        if (View* content = owner->contentView())
            if (QAccessibleInterface* iface = interfaceForView(content->weak_from_this().lock()))
                result.push_back(iface);
        if (QAccessibleInterface* region = announcementRegion())
            result.push_back(region);
        return result;
    }

    QAccessibleInterface* child(int index) const override { return listedChild(childList(), index); }
    int childCount() const override { return static_cast<int>(childList().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override { return listedIndex(childList(), child); }

    QAccessibleInterface* focusChild() const override
    {
        Window* owner = this->owner();
        if (!owner)
            return nullptr;
        if (auto* view = dynamic_cast<View*>(owner->firstResponder()))
            return interfaceForView(view->weak_from_this().lock());
        return nullptr;
    }

    QString text(QAccessible::Text kind) const override
    {
        Window* owner = this->owner();
        return kind == QAccessible::Name && owner ? QString::fromStdString(owner->title()) : QString();
    }

    QRect rect() const override
    {
        const QWindow* qtWindow = window();
        return qtWindow ? QRect(qtWindow->mapToGlobal(QPoint(0, 0)), qtWindow->size()) : QRect();
    }

    QAccessible::Role role() const override { return QAccessible::Window; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        Window* owner = this->owner();
        state.active = owner && owner->isKeyWindow();
        state.invisible = !owner || !owner->isVisible();
        return state;
    }

private:
    Window* window_;
};

// The accessible objects made so far, by what they stand for, with a weak
// hold on it: an object whose subject is gone is dropped and remade, so a
// new view at a freed address never inherits an old object.
struct CacheEntry {
    Subject subject;
    QAccessible::Id id;
};

std::unordered_map<const void*, CacheEntry>& cache()
{
    static std::unordered_map<const void*, CacheEntry> entries;
    return entries;
}

bool expired(const Subject& subject)
{
    return std::visit([](const auto& weak) { return weak.expired(); }, subject);
}

// The object an entry made, while Qt still holds it: Qt deletes every
// object with the application object, and may give its id to another.
SubjectAccessible* madeInterface(const void* key, const CacheEntry& entry)
{
    auto* iface = dynamic_cast<SubjectAccessible*>(QAccessible::accessibleInterface(entry.id));
    return iface && iface->subjectAddress() == key ? iface : nullptr;
}

template<class T, class Make>
QAccessibleInterface* cachedInterface(const std::shared_ptr<T>& subject, Make make)
{
    if (!subject)
        return nullptr;
    auto& entries = cache();
    // Forget the objects whose subjects are gone (the subject of an expired
    // one no longer answers its address: it is deleted by id when still
    // ours by type).
    for (auto it = entries.begin(); it != entries.end();) {
        if (expired(it->second.subject)) {
            if (auto* iface = dynamic_cast<SubjectAccessible*>(QAccessible::accessibleInterface(it->second.id));
                iface && !iface->isValid())
                QAccessible::deleteAccessibleInterface(it->second.id);
            it = entries.erase(it);
        } else if (!madeInterface(it->first, it->second)) {
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    if (const auto it = entries.find(subject.get()); it != entries.end())
        return madeInterface(it->first, it->second);
    QAccessibleInterface* iface = make();
    const QAccessible::Id id = QAccessible::registerAccessibleInterface(iface);
    entries.emplace(subject.get(), CacheEntry { std::weak_ptr<T>(subject), id });
    return iface;
}

QAccessibleInterface* interfaceForView(const std::shared_ptr<View>& view)
{
    return cachedInterface(view, [&] { return new ViewAccessible(view); });
}

QAccessibleInterface* interfaceForElement(const std::shared_ptr<AccessibilityElement>& element,
    const std::shared_ptr<View>& parentView)
{
    return cachedInterface(element, [&] { return new ElementAccessible(element, parentView); });
}

QAccessibleInterface* rootOf(Window* window)
{
    return window ? QAccessible::queryAccessibleInterface(window->qtWindow()) : nullptr;
}

QAccessibleInterface* windowFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QWindow") || !object)
        return nullptr;
    for (Window* window : Window::windows())
        if (window->qtWindow() == object)
            return new WindowAccessible(window->qtWindow(), *window);
    return nullptr;
}

std::optional<QAccessible::Id> regionID;

AccessibilityObserver& observer()
{
    static AccessibilityObserver current;
    return current;
}

void raise(QAccessibleEvent& event, AccessibilityNotification notification)
{
    if (observer()) {
        auto copy = observer();
        copy(event.accessibleInterface(), notification);
    }
    QAccessible::updateAccessibility(&event);
}

} // namespace

void setAccessibilityObserver(AccessibilityObserver newObserver)
{
    observer() = std::move(newObserver);
}

QAccessibleInterface* accessibleInterfaceFor(View& view)
{
    return interfaceForView(view.weak_from_this().lock());
}

void installAccessibilityBridge()
{
    // Qt forgets its factories with the application object, and ignores a
    // factory it already has: install at every window.
    QAccessible::installFactory(windowFactory);
}

QAccessibleInterface* announcementRegion()
{
    // Made again after Qt dropped it with an application object.
    if (regionID)
        if (auto* region = dynamic_cast<AnnouncementAccessible*>(QAccessible::accessibleInterface(*regionID)))
            return region;
    auto* region = new AnnouncementAccessible();
    regionID = QAccessible::registerAccessibleInterface(region);
    return region;
}

void setAnnouncementText(const std::string& text)
{
    // Without an application there is no desktop to tell.
    if (!QCoreApplication::instance())
        return;
    auto* region = static_cast<AnnouncementAccessible*>(announcementRegion());
    region->text_ = QString::fromStdString(text);
    QAccessibleEvent event(region, QAccessible::NameChanged);
    raise(event, AccessibilityNotification::Announcement);
}

void postAccessibilityNotification(View& view, AccessibilityNotification notification)
{
    QAccessibleInterface* iface = accessibleInterfaceFor(view);
    if (!iface)
        return;
    switch (notification) {
    case AccessibilityNotification::Announcement:
        // Raised by the Announcer's region only.
        return;
    case AccessibilityNotification::ValueChanged: {
        const AccessibilityProperties* p = view.accessibilityIfSet();
        QAccessibleValueChangeEvent event(iface, QString::fromStdString(p ? p->value : std::string()));
        raise(event, notification);
        return;
    }
    case AccessibilityNotification::TitleChanged: {
        QAccessibleEvent event(iface, QAccessible::NameChanged);
        raise(event, notification);
        return;
    }
    case AccessibilityNotification::FocusedUIElementChanged: {
        QAccessibleEvent event(iface, QAccessible::Focus);
        raise(event, notification);
        return;
    }
    case AccessibilityNotification::SelectedTextChanged: {
        QAccessibleTextSelectionEvent event(iface, -1, -1);
        raise(event, notification);
        return;
    }
    case AccessibilityNotification::LayoutChanged: {
        QAccessibleEvent event(iface, QAccessible::ObjectReorder);
        raise(event, notification);
        return;
    }
    }
}

} // namespace quix::app
