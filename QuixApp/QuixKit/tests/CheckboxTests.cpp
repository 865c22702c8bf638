#include "QuixKit/Checkbox.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/EventRouter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quix::app {
namespace {

TEST(QuixKitCheckbox, TheWholeRectangleTakesClicksAndAPressTogglesAndReports)
{
    auto content = std::make_shared<View>(Rect { 0, 0, 200, 100 });
    std::vector<bool> changes;
    auto box = std::make_shared<QuixKit::Checkbox>(false, "Show hidden files", [&](bool on) { changes.push_back(on); });
    box->setFrame({ 10, 10, 120, 20 });
    content->addSubview(box);
    box->layout();
    EventRouter router(*content);

    // The corner of the rectangle, far from any rounding, is the control's.
    EXPECT_EQ(content->hitTest({ 10.5, 10.5 }), box.get());
    router.send(Event::mouse(EventType::LeftMouseDown, { 120, 20 }));
    EXPECT_EQ(box->face().transform(), AffineTransform::identity());
    router.send(Event::mouse(EventType::LeftMouseUp, { 120, 20 }));
    EXPECT_TRUE(box->isOn());
    EXPECT_EQ(changes, (std::vector<bool> { true }));
    EXPECT_EQ(box->accessibility().value, "1");
    EXPECT_EQ(box->accessibility().role, AccessibilityRole::CheckBox);
    EXPECT_EQ(box->accessibility().label, "Show hidden files");

    box->setOn(false);
    EXPECT_EQ(changes.size(), 1U);
    EXPECT_EQ(box->accessibility().value, "0");

    box->setEnabled(false);
    EXPECT_DOUBLE_EQ(box->face().opacity(), 0.225);
}

} // namespace
} // namespace quix::app
