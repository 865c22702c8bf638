#include "Platform/UI/SecureTextField.h"
#include "Platform/UI/TextField.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/TextInput.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quix::app {
namespace {

constexpr std::uint64_t shift = ModifierFlags::shift;
constexpr std::uint64_t ctrl = ModifierFlags::command;

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

struct FieldLog : TextFieldDelegate {
    std::vector<std::string> log;
    void controlTextDidBeginEditing(TextField& field) override { log.push_back("begin '" + field.stringValue() + "'"); }
    void controlTextDidEndEditing(TextField& field, TextMovement movement) override
    {
        log.push_back("end '" + field.stringValue() + "' " + std::to_string(static_cast<int>(movement)));
    }
};

// Two fields and a secure field in a row, in the key view loop, in a window.
class TextFieldTest : public testing::Test, private TextApplication {
protected:
    TextFieldTest()
    {
        content->addSubview(first);
        content->addSubview(second);
        content->addSubview(secure);
        first->setNextKeyView(second.get());
        second->setNextKeyView(secure.get());
        secure->setNextKeyView(first.get());
        window.setContentView(content);
        first->setDelegate(&delegate);
        EXPECT_TRUE(window.makeFirstResponder(first.get()));
    }

    void key(std::uint16_t code, std::uint64_t modifiers = 0, std::string characters = {})
    {
        window.sendEvent(Event::key(EventType::KeyDown, code, characters, characters, { modifiers }));
    }
    void type(const std::string& text)
    {
        for (char c : text)
            key(KeyCode::unknown, 0, std::string(1, c));
    }
    void letter(char c, std::uint64_t modifiers)
    {
        window.sendEvent(Event::key(EventType::KeyDown, KeyCode::unknown, "", std::string(1, c), { modifiers }));
    }

    Window window { Rect(0, 0, 300, 200), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>();
    std::shared_ptr<TextField> first = std::make_shared<TextField>(Rect(10, 160, 200, 22));
    std::shared_ptr<TextField> second = std::make_shared<TextField>(Rect(10, 130, 200, 22));
    std::shared_ptr<SecureTextField> secure = std::make_shared<SecureTextField>(Rect(10, 100, 200, 22));
    FieldLog delegate;
};

TEST_F(TextFieldTest, ReturnEndsEditingAndRunsTheAction)
{
    int actions = 0;
    first->setAction([&](TextField& field) {
        ++actions;
        EXPECT_EQ(&field, first.get());
    });
    type("ab");
    EXPECT_TRUE(first->isEditing());
    key(KeyCode::returnKey);
    EXPECT_EQ(first->stringValue(), "ab");
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(first->isEditing());
    EXPECT_EQ(delegate.log, (std::vector<std::string> { "begin 'a'", "end 'ab' 1" }));
    // Return without a change runs the action and tells no end of editing.
    key(KeyCode::returnKey);
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(delegate.log.size(), 2U);
    // The focus stays.
    EXPECT_EQ(window.firstResponder(), first.get());
}

TEST_F(TextFieldTest, TabAndBacktabEndEditingAndFollowTheKeyViewLoop)
{
    type("x");
    key(KeyCode::tab);
    EXPECT_EQ(window.firstResponder(), second.get());
    EXPECT_EQ(first->stringValue(), "x");
    EXPECT_EQ(delegate.log, (std::vector<std::string> { "begin 'x'", "end 'x' 2" }));
    key(KeyCode::tab);
    EXPECT_EQ(window.firstResponder(), secure.get());
    key(KeyCode::tab, shift);
    EXPECT_EQ(window.firstResponder(), second.get());
    key(KeyCode::tab, shift);
    EXPECT_EQ(window.firstResponder(), first.get());

    // Leaving by a click elsewhere ends editing too.
    type("y");
    window.makeFirstResponder(second.get());
    EXPECT_EQ(delegate.log.back(), "end 'xy' 0");
}

TEST_F(TextFieldTest, OneLineOnly)
{
    Pasteboard::general().setString("two\nlines\r\n");
    letter('v', ctrl);
    EXPECT_EQ(first->stringValue(), "two lines  ");
    first->setStringValue("a\nb");
    EXPECT_EQ(first->stringValue(), "a b");
    EXPECT_EQ(first->lineFragmentRects().size(), 1U);

    // Up and down go to the ends of the line.
    first->setSelectedRange({ 1, 0 });
    key(KeyCode::downArrow);
    EXPECT_EQ(first->selectedRange(), (TextRange { 3, 0 }));
    key(KeyCode::upArrow, shift);
    EXPECT_EQ(first->selectedRange(), (TextRange { 0, 3 }));

    // Text longer than the field slides to keep the caret in sight.
    first->setStringValue(std::string(100, 'm'));
    first->setSelectedRange({ 100, 0 });
    const Rect caret = first->caretRect();
    EXPECT_LE(caret.maxX(), first->bounds().width());
    EXPECT_GT(caret.minX(), first->bounds().width() / 2);
    key(KeyCode::home);
    EXPECT_EQ(first->caretRect().minX(), first->textContainerInset().width);
}

TEST_F(TextFieldTest, SecureFieldsShowBulletsAndNeverCopy)
{
    window.makeFirstResponder(secure.get());
    type("hunter2");
    EXPECT_EQ(secure->stringValue(), "hunter2");

    Pasteboard& pasteboard = Pasteboard::general();
    pasteboard.setString("before");
    const auto count = pasteboard.changeCount();
    letter('a', ctrl);
    EXPECT_EQ(secure->selectedRange(), (TextRange { 0, 7 }));
    letter('c', ctrl);
    letter('x', ctrl);
    EXPECT_FALSE(window.firstResponder()->tryToPerform("copy:", nullptr));
    secure->copy();
    secure->cut();
    EXPECT_EQ(pasteboard.changeCount(), count);
    EXPECT_EQ(pasteboard.string(), "before");
    EXPECT_EQ(secure->stringValue(), "hunter2");
    EXPECT_FALSE(secure->respondsToAction("copy:"));
    EXPECT_FALSE(secure->respondsToAction("cut:"));
    EXPECT_TRUE(secure->respondsToAction("paste:"));

    // No history holds the secret, and input methods are not shown it.
    EXPECT_FALSE(secure->canUndo());
    EXPECT_TRUE(window.textInputClient()->inputMethodState().surroundingText.empty());
    QWindow* native = nullptr;
    for (QWindow* candidate : QGuiApplication::allWindows())
        native = candidate;
    ASSERT_NE(native, nullptr);
    QInputMethodQueryEvent query(Qt::ImHints | Qt::ImSurroundingText);
    QCoreApplication::sendEvent(native, &query);
    const auto hints = static_cast<Qt::InputMethodHints>(query.value(Qt::ImHints).toInt());
    EXPECT_TRUE(hints.testFlag(Qt::ImhSensitiveData));
    EXPECT_TRUE(hints.testFlag(Qt::ImhHiddenText));
    EXPECT_TRUE(hints.testFlag(Qt::ImhNoPredictiveText));
    EXPECT_EQ(query.value(Qt::ImSurroundingText).toString(), QString());
    window.makeFirstResponder(first.get());
    QInputMethodQueryEvent plain(Qt::ImHints);
    QCoreApplication::sendEvent(native, &plain);
    EXPECT_EQ(plain.value(Qt::ImHints).toInt(), static_cast<int>(Qt::ImhNone));
    window.makeFirstResponder(secure.get());

    // Pasting in works; the bullets are as wide as the text is long.
    letter('v', ctrl);
    EXPECT_EQ(secure->stringValue(), "before");
    const double bullets = secure->firstRect({ 0, 6 }).width();
    secure->setStringValue("iiiiii");
    EXPECT_EQ(secure->firstRect({ 0, 6 }).width(), bullets);
}

TEST_F(TextFieldTest, PlaceholderShowsWhileEmpty)
{
    const auto inkIn = [](const Image& image, Rect rect) {
        int ink = 0;
        for (double x = rect.minX(); x < rect.maxX(); x += 0.5)
            for (double y = rect.minY(); y < rect.maxY(); y += 0.5)
                ink += image.pixelAtPoint({ x, y }, Image::Orientation::Flipped).red < 200;
        return ink;
    };
    second->setPlaceholderString("Search");
    const Rect textArea(6, 5, 60, 12);
    EXPECT_GT(inkIn(renderToImage(*second, 2, Appearance::aqua()), textArea), 10);
    second->setStringValue("   ");
    EXPECT_EQ(inkIn(renderToImage(*second, 2, Appearance::aqua()), textArea), 0);

    EXPECT_NEAR(second->intrinsicContentSize().height, second->font().lineHeight() + 6, 1e-9);
    second->setBezeled(false);
    EXPECT_NEAR(second->intrinsicContentSize().height, second->font().lineHeight() + 2, 1e-9);
}

TEST_F(TextFieldTest, LabelsTakeNoFocusAndPassClicksOn)
{
    auto label = std::make_shared<TextField>(Rect(10, 60, 200, 20));
    label->setEditable(false);
    label->setSelectable(false);
    label->setBezeled(false);
    label->setDrawsBackground(false);
    label->setStringValue("Label");
    content->addSubview(label);
    EXPECT_FALSE(label->acceptsFirstResponder());
    EXPECT_FALSE(label->canBecomeKeyView());
    EXPECT_FALSE(window.makeFirstResponder(label.get()));
    window.sendEvent(Event::mouse(EventType::LeftMouseDown, { 20, 70 }));
    window.sendEvent(Event::mouse(EventType::LeftMouseUp, { 20, 70 }));
    EXPECT_EQ(window.firstResponder(), first.get());
    EXPECT_EQ(label->selectedRange(), (TextRange { 5, 0 }));
    // Unframed text keeps the kit's 2-point inset on the sides.
    EXPECT_EQ(label->textContainerOrigin().x, 2);
    // Nothing but the text is drawn.
    const Image image = renderToImage(*label, 2, Appearance::aqua());
    EXPECT_EQ(image.pixelAtPoint({ 190, 10 }, Image::Orientation::Flipped).alpha, 0);
    EXPECT_EQ(image.pixelAtPoint({ 0.25, 0.25 }, Image::Orientation::Flipped).alpha, 0);
}

} // namespace
} // namespace quix::app
