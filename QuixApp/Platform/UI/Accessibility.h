#pragma once

// Accessibility: what a screen reader hears of our views.
//
// Views are ours, not the desktop's widgets, so the bridge here exposes the
// view tree through Qt's accessibility interfaces (AT-SPI on this desktop):
// each window's root object has the content view as its child, each view
// its visible subviews, or the elements its `accessibleElements` provider
// gives (rows of a chart, parts of a drawn list) in their place. Roles,
// labels, values, identifiers, custom actions and frames come from the
// view's AccessibilityProperties. The window's root also holds the live
// region the Announcer speaks through.
//
// Changes are told with postAccessibilityNotification; the window tells
// of focus moves itself.

#include "Platform/UI/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAccessibleInterface;
class QObject;

namespace quix::app {

class View;
class Window;

enum class AccessibilityRole {
    Unknown,
    Group,
    StaticText,
    Button,
    MenuButton,
    CheckBox,
    Image,
    TextField,
    TextArea,
    Link,
    List,
    Row,
    Cell,
    Table,
    Outline,
    Heading,
    ScrollArea,
    ProgressIndicator,
};

struct AccessibilityCustomAction {
    std::string name;
    // Answers whether the action was done.
    std::function<bool()> handler;
};

class AccessibilityElement;

struct AccessibilityProperties {
    // Whether the view is an element of its own; containers (Group) are
    // still walked for their children. Unset: an element unless the role
    // is Unknown.
    std::optional<bool> isElement;
    AccessibilityRole role { AccessibilityRole::Unknown };
    std::string label;
    std::string value;
    std::string help;
    std::string identifier;
    bool isEnabled { true };
    // The press action (a button's click); none when unset.
    std::function<bool()> press;
    std::vector<AccessibilityCustomAction> customActions;
    // Children given in place of the subviews, when set.
    std::function<std::vector<std::shared_ptr<AccessibilityElement>>()> accessibleElements;
};

// An element that is not a view: a part of a view's drawing with its own
// frame (in the parent view's bounds) and properties.
class AccessibilityElement {
public:
    AccessibilityProperties properties;
    Rect frameInParent;
};

enum class AccessibilityNotification {
    ValueChanged,
    TitleChanged,
    FocusedUIElementChanged,
    SelectedTextChanged,
    LayoutChanged,
    // The live region's text changed (Announcer).
    Announcement,
};

// Tells assistive technology that something of `view` changed.
void postAccessibilityNotification(View& view, AccessibilityNotification notification);

// Sees each notice as it goes to Qt, with its object. Qt passes notices on
// only while an accessibility bus listens, which the offscreen desktop of
// the tests never has; null removes the observer.
using AccessibilityObserver = std::function<void(QAccessibleInterface* target, AccessibilityNotification notification)>;
void setAccessibilityObserver(AccessibilityObserver observer);

// The accessible object of a view (null while no window's bridge can reach
// it): for tests and for Qt's accessibility events.
[[nodiscard]] QAccessibleInterface* accessibleInterfaceFor(View& view);

// The window's root accessible object, found from its Qt window: the
// bridge's factory. Each window installs it as it is made.
void installAccessibilityBridge();

// The live region of the Announcer, under every window's root; null until
// the first window's root is asked for.
[[nodiscard]] QAccessibleInterface* announcementRegion();
void setAnnouncementText(const std::string& text);

} // namespace quix::app
