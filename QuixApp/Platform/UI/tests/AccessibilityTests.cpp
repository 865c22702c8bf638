#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Announcer.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QAccessibleInterface>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quix::app {
namespace {

struct OffscreenPlatform {
    OffscreenPlatform() { ::setenv("QT_QPA_PLATFORM", "offscreen", 1); }
};

struct SeenEvent {
    AccessibilityNotification type;
    QAccessibleInterface* iface;
    QString value;
};

class FocusableView : public View {
public:
    using View::View;
    bool acceptsFirstResponder() const override { return true; }
};

// A window 400×300 at (100, 100): a send button, a status text, an
// unnamed container holding an image, a hidden view, and a list drawn as
// one view with an element per row.
class AccessibilityTest : public ::testing::Test, private OffscreenPlatform {
protected:
    void SetUp() override
    {
        setAccessibilityObserver([this](QAccessibleInterface* target, AccessibilityNotification notification) {
            seenEvents.push_back({ notification, target, target->text(QAccessible::Value) });
        });
        auto content = std::make_shared<View>();
        button = std::make_shared<FocusableView>(Rect(10, 20, 80, 30));
        auto& b = button->accessibility();
        b.role = AccessibilityRole::Button;
        b.label = "Send";
        b.identifier = "send-button";
        b.help = "Sends the message";
        b.press = [this] {
            ++presses;
            return true;
        };
        b.customActions.push_back({ "Archive", [this] {
                                       ++archives;
                                       return true;
                                   } });
        status = std::make_shared<View>(Rect(100, 20, 120, 20));
        status->accessibility().role = AccessibilityRole::StaticText;
        status->accessibility().label = "Status";
        status->accessibility().value = "Idle";
        auto container = std::make_shared<View>(Rect(0, 100, 200, 100));
        auto image = std::make_shared<View>(Rect(10, 10, 32, 32));
        image->accessibility().role = AccessibilityRole::Image;
        image->accessibility().label = "Avatar";
        container->addSubview(image);
        auto hidden = std::make_shared<View>(Rect(0, 0, 10, 10));
        hidden->accessibility().role = AccessibilityRole::Button;
        hidden->setHidden(true);
        list = std::make_shared<View>(Rect(220, 100, 180, 200));
        list->accessibility().role = AccessibilityRole::List;
        for (int i = 0; i < 2; ++i) {
            auto row = std::make_shared<AccessibilityElement>();
            row->properties.role = AccessibilityRole::Row;
            row->properties.label = "Row " + std::to_string(i + 1);
            row->frameInParent = Rect(0, 200 - 40.0 * (i + 1), 180, 40);
            rows.push_back(row);
        }
        list->accessibility().accessibleElements = [this] { return rows; };
        content->addSubview(button);
        content->addSubview(status);
        content->addSubview(container);
        content->addSubview(hidden);
        content->addSubview(list);
        window.setTitle("Chats");
        window.setContentView(content);
        root = QAccessible::queryAccessibleInterface(window.qtWindow());
    }

    void TearDown() override
    {
        setAccessibilityObserver(nullptr);
        window.setContentView(nullptr);
    }

    // Qt's screen rectangle of a rectangle in the window (y up).
    QRect expectedRect(const Rect& inWindow) const
    {
        const QPoint origin = window.qtWindow()->mapToGlobal(QPoint(0, 0));
        return QRect(origin.x() + static_cast<int>(inWindow.minX()),
            origin.y() + static_cast<int>(300 - inWindow.maxY()), static_cast<int>(inWindow.width()),
            static_cast<int>(inWindow.height()));
    }

    int argc { 1 };
    char name[20] = "AccessibilityTests";
    char* argv[2] = { name, nullptr };
    QGuiApplication application { argc, argv };
    Window window { Rect(100, 100, 400, 300), Window::Titled };
    std::shared_ptr<FocusableView> button;
    std::shared_ptr<View> status;
    std::shared_ptr<View> list;
    std::vector<std::shared_ptr<AccessibilityElement>> rows;
    QAccessibleInterface* root { nullptr };
    std::vector<SeenEvent> seenEvents;
    int presses { 0 };
    int archives { 0 };
};

TEST_F(AccessibilityTest, TheWindowsTreeHasRolesLabelsAndRects)
{
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(root->text(QAccessible::Name), "Chats");
    ASSERT_EQ(root->childCount(), 2);
    QAccessibleInterface* content = root->child(0);
    EXPECT_EQ(content, accessibleInterfaceFor(*window.contentView()));
    EXPECT_EQ(content->parent(), root);
    EXPECT_EQ(root->child(1), announcementRegion());

    // The unnamed container is passed through; the hidden view is left out.
    struct Expected {
        QAccessible::Role role;
        QString name;
        Rect inWindow;
    };
    const Expected expected[] = {
        { QAccessible::Button, "Send", Rect(10, 20, 80, 30) },
        { QAccessible::StaticText, "Status", Rect(100, 20, 120, 20) },
        { QAccessible::Graphic, "Avatar", Rect(10, 110, 32, 32) },
        { QAccessible::List, "", Rect(220, 100, 180, 200) },
    };
    ASSERT_EQ(content->childCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* child = content->child(i);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->role(), expected[i].role);
        EXPECT_EQ(child->text(QAccessible::Name), expected[i].name);
        EXPECT_EQ(child->rect(), expectedRect(expected[i].inWindow));
        EXPECT_EQ(child->parent(), content);
        EXPECT_EQ(content->indexOfChild(child), i);
        EXPECT_EQ(child->window(), window.qtWindow());
    }
    QAccessibleInterface* sendButton = content->child(0);
    EXPECT_EQ(sendButton->text(QAccessible::UserText), "send-button");
    EXPECT_EQ(sendButton->text(QAccessible::Help), "Sends the message");
    EXPECT_TRUE(sendButton->state().focusable);
    EXPECT_EQ(content->child(1)->text(QAccessible::Value), "Idle");
    const QRect buttonRect = expectedRect(Rect(10, 20, 80, 30));
    EXPECT_EQ(content->childAt(buttonRect.center().x(), buttonRect.center().y()), sendButton);
}

TEST_F(AccessibilityTest, ElementsStandInForADrawnViewsChildren)
{
    QAccessibleInterface* listInterface = accessibleInterfaceFor(*list);
    ASSERT_EQ(listInterface->childCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* row = listInterface->child(i);
        EXPECT_EQ(row->role(), QAccessible::Row);
        EXPECT_EQ(row->text(QAccessible::Name), QString::fromStdString("Row " + std::to_string(i + 1)));
        EXPECT_EQ(row->rect(), expectedRect(Rect(220, 100 + 200 - 40.0 * (i + 1), 180, 40)));
        EXPECT_EQ(row->parent(), listInterface);
    }
    // The same element keeps its object; a dropped one loses it.
    QAccessibleInterface* first = listInterface->child(0);
    EXPECT_EQ(listInterface->child(0), first);
    const QAccessible::Id firstID = QAccessible::uniqueId(first);
    rows.erase(rows.begin());
    ASSERT_EQ(listInterface->childCount(), 1);
    EXPECT_EQ(QAccessible::accessibleInterface(firstID), nullptr);
}

TEST_F(AccessibilityTest, ActionsRunTheirHandlersUnlessDisabled)
{
    QAccessibleInterface* sendButton = accessibleInterfaceFor(*button);
    QAccessibleActionInterface* actions = sendButton->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), (QStringList { QAccessibleActionInterface::pressAction(), "Archive" }));
    actions->doAction(QAccessibleActionInterface::pressAction());
    actions->doAction("Archive");
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(archives, 1);
    button->accessibility().isEnabled = false;
    EXPECT_TRUE(sendButton->state().disabled);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(presses, 1);
}

TEST_F(AccessibilityTest, FocusAndValueChangesAreTold)
{
    ASSERT_TRUE(window.makeFirstResponder(button.get()));
    QAccessibleInterface* sendButton = accessibleInterfaceFor(*button);
    ASSERT_FALSE(seenEvents.empty());
    EXPECT_EQ(seenEvents.back().type, AccessibilityNotification::FocusedUIElementChanged);
    EXPECT_EQ(seenEvents.back().iface, sendButton);
    EXPECT_TRUE(sendButton->state().focused);
    EXPECT_EQ(root->focusChild(), sendButton);

    status->accessibility().value = "Streaming";
    postAccessibilityNotification(*status, AccessibilityNotification::ValueChanged);
    EXPECT_EQ(seenEvents.back().type, AccessibilityNotification::ValueChanged);
    EXPECT_EQ(seenEvents.back().iface, accessibleInterfaceFor(*status));
    EXPECT_EQ(seenEvents.back().value, "Streaming");
}

TEST_F(AccessibilityTest, AnnouncementsChangeTheLiveRegionUnderTheWindow)
{
    Announcer::shared().clearRecord();
    Announcer::shared().announce("Reply finished");
    QAccessibleInterface* region = announcementRegion();
    EXPECT_EQ(region->text(QAccessible::Name), "Reply finished");
    EXPECT_EQ(region->role(), QAccessible::Notification);
    EXPECT_EQ(region->parent(), root);
    ASSERT_FALSE(seenEvents.empty());
    EXPECT_EQ(seenEvents.back().type, AccessibilityNotification::Announcement);
    EXPECT_EQ(seenEvents.back().iface, region);
    EXPECT_EQ(Announcer::shared().announcements().size(), 1U);
}

TEST_F(AccessibilityTest, AViewsObjectGoesWithIt)
{
    auto transient = std::make_shared<View>(Rect(0, 0, 5, 5));
    transient->accessibility().role = AccessibilityRole::Button;
    window.contentView()->addSubview(transient);
    QAccessibleInterface* iface = accessibleInterfaceFor(*transient);
    const QAccessible::Id id = QAccessible::uniqueId(iface);
    EXPECT_TRUE(iface->isValid());
    transient->removeFromSuperview();
    transient.reset();
    // The next look-up forgets what is gone.
    static_cast<void>(accessibleInterfaceFor(*button));
    EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

} // namespace
} // namespace quix::app
