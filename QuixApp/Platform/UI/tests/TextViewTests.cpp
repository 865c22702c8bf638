#include "Platform/UI/TextView.h"

#include "Concurrency/Clock.h"
#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/TextInput.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t shift = ModifierFlags::shift;
constexpr std::uint64_t ctrl = ModifierFlags::command;   // Qt's Ctrl arrives as command

struct RecordingDelegate : TextViewDelegate {
    std::vector<std::string> log;
    bool refuse { false };
    std::string takeCommand;

    bool shouldChangeText(TextView&, TextRange range, const std::string& replacement) override
    {
        log.push_back("should " + std::to_string(range.location) + "," + std::to_string(range.length) + " '"
            + replacement + "'");
        return !refuse;
    }
    void textDidChange(TextView& view) override { log.push_back("changed '" + view.string() + "'"); }
    void textViewDidChangeSelection(TextView& view) override
    {
        log.push_back("selection " + std::to_string(view.selectedRange().location) + ","
            + std::to_string(view.selectedRange().length));
    }
    bool doCommand(TextView&, std::string_view command) override
    {
        if (command != takeCommand)
            return false;
        log.push_back("command " + std::string(command));
        return true;
    }
};

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

// A 300 × 200 window whose (unflipped) content holds a 200 × 100 text view
// at (10, 10), focused, its caret blinking on a virtual clock.
class TextViewTest : public testing::Test, private TextApplication {
protected:
    TextViewTest()
    {
        content->addSubview(view);
        window.setContentView(content);
        view->setMainQueue(&queue);
        view->setFont(Font::systemFont(13));
        EXPECT_TRUE(window.makeFirstResponder(view.get()));
    }

    // A point of the text view (flipped) in the window.
    Point inWindow(Point point) const { return { 10 + point.x, 110 - point.y }; }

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
    void mouse(EventType type, Point pointInView, int clickCount = 1, std::uint64_t modifiers = 0)
    {
        window.sendEvent(Event::mouse(type, inWindow(pointInView), { modifiers }, clickCount));
    }

    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
    Window window { Rect(0, 0, 300, 200), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>();
    std::shared_ptr<TextView> view = std::make_shared<TextView>(Rect(10, 10, 200, 100));
};

TEST_F(TextViewTest, KeysEditAndMoveByQtStandardBindings)
{
    type("hello big world");
    EXPECT_EQ(view->string(), "hello big world");
    EXPECT_EQ(view->selectedRange(), (TextRange { 15, 0 }));

    struct Step {
        std::uint16_t code;
        std::uint64_t modifiers;
        std::string text;
        TextRange selection;
    };
    const Step steps[] = {
        { KeyCode::leftArrow, 0, "hello big world", { 14, 0 } },
        { KeyCode::leftArrow, ctrl, "hello big world", { 10, 0 } },
        { KeyCode::leftArrow, ctrl | shift, "hello big world", { 6, 4 } },
        { KeyCode::rightArrow, shift, "hello big world", { 7, 3 } },
        { KeyCode::leftArrow, 0, "hello big world", { 7, 0 } },   // collapses to the start
        { KeyCode::rightArrow, ctrl, "hello big world", { 10, 0 } },
        { KeyCode::home, 0, "hello big world", { 0, 0 } },
        { KeyCode::end, shift, "hello big world", { 0, 15 } },
        { KeyCode::rightArrow, 0, "hello big world", { 15, 0 } }, // collapses to the end
        { KeyCode::deleteKey, ctrl, "hello big ", { 10, 0 } },
        { KeyCode::deleteKey, 0, "hello big", { 9, 0 } },
        { KeyCode::home, ctrl, "hello big", { 0, 0 } },
        { KeyCode::forwardDelete, 0, "ello big", { 0, 0 } },
        { KeyCode::forwardDelete, ctrl, "big", { 0, 0 } },
        { KeyCode::end, ctrl | shift, "big", { 0, 3 } },
        { KeyCode::returnKey, 0, "\n", { 1, 0 } },
        { KeyCode::tab, 0, "\n\t", { 2, 0 } },
        { KeyCode::upArrow, 0, "\n\t", { 0, 0 } },
        // Down keeps to the column the caret had before it went up.
        { KeyCode::downArrow, shift, "\n\t", { 0, 2 } },
    };
    for (const Step& step : steps) {
        key(step.code, step.modifiers);
        EXPECT_EQ(view->string(), step.text) << "after key " << step.code << " with " << step.modifiers;
        EXPECT_EQ(view->selectedRange(), step.selection) << "after key " << step.code << " with " << step.modifiers;
    }
}

TEST_F(TextViewTest, PageKeysMoveByWhatShows)
{
    std::string lines;
    for (int i = 0; i < 30; ++i)
        lines += "line\n";
    view->setString(lines);
    view->setSelectedRange({ 0, 0 });
    const double lineHeight = view->lineFragmentRect(0).height();
    key(KeyCode::pageDown);
    const double y = view->lineFragmentRect(view->selectedRange().location).minY();
    // The view shows 100 points: a page moves by that less a line.
    EXPECT_NEAR(y, std::floor((100 - lineHeight + lineHeight / 2) / lineHeight) * lineHeight, 1e-6);
    key(KeyCode::pageDown, shift);
    EXPECT_GT(view->selectedRange().length, 0U);
    key(KeyCode::pageUp);
    key(KeyCode::pageUp);
    EXPECT_EQ(view->selectedRange(), (TextRange { 0, 0 }));
}

TEST_F(TextViewTest, UndoTakesBackATypedRunAsOneStepAndRestoresTheCaret)
{
    type("abc");
    key(KeyCode::leftArrow);
    type("X");
    EXPECT_EQ(view->string(), "abXc");
    letter('z', ctrl);
    EXPECT_EQ(view->string(), "abc");
    EXPECT_EQ(view->selectedRange(), (TextRange { 2, 0 }));
    letter('z', ctrl);
    EXPECT_EQ(view->string(), "");
    EXPECT_FALSE(view->canUndo()) << view->string();
    letter('z', ctrl | shift);
    EXPECT_EQ(view->string(), "abc");
    letter('y', ctrl);
    EXPECT_EQ(view->string(), "abXc");
    EXPECT_FALSE(view->canRedo());

    // setString starts a new history.
    view->setString("fresh");
    EXPECT_FALSE(view->canUndo());
    view->setAllowsUndo(false);
    type("!");
    EXPECT_FALSE(view->canUndo());
}

TEST_F(TextViewTest, DelegateIsAskedAndToldAndMayTakeCommands)
{
    RecordingDelegate delegate;
    view->setDelegate(&delegate);
    type("a");
    EXPECT_EQ(delegate.log, (std::vector<std::string> { "should 0,0 'a'", "changed 'a'", "selection 1,0" }));

    delegate.log.clear();
    delegate.refuse = true;
    type("b");
    key(KeyCode::deleteKey);
    EXPECT_EQ(view->string(), "a");
    EXPECT_EQ(delegate.log, (std::vector<std::string> { "should 1,0 'b'", "should 0,1 ''" }));

    // setString tells nobody.
    delegate.log.clear();
    view->setString("xy");
    EXPECT_TRUE(delegate.log.empty());

    delegate.refuse = false;
    delegate.takeCommand = "insertNewline:";
    key(KeyCode::returnKey);
    EXPECT_EQ(view->string(), "xy");
    EXPECT_EQ(delegate.log, (std::vector<std::string> { "command insertNewline:" }));
}

TEST_F(TextViewTest, CopyCutAndPasteGoThroughThePasteboard)
{
    Pasteboard& pasteboard = Pasteboard::general();
    view->setString("one two three");
    view->setSelectedRange({ 4, 3 });
    letter('c', ctrl);
    EXPECT_EQ(pasteboard.string(), "two");
    letter('x', ctrl);
    EXPECT_EQ(view->string(), "one  three");
    view->setSelectedRange({ 10, 0 });
    letter('v', ctrl);
    EXPECT_EQ(view->string(), "one  threetwo");
    // A paste is one step to undo.
    view->undo();
    EXPECT_EQ(view->string(), "one  three");

    // Line ends from elsewhere become newlines; NUL is dropped.
    pasteboard.setString(std::string("a\r\nb\r\0c", 7));
    view->paste();
    EXPECT_EQ(view->string(), "one  threea\nb\nc");

    // The menu's actions reach the view through the responder chain.
    view->setSelectedRange({ 0, 3 });
    EXPECT_TRUE(window.firstResponder()->tryToPerform("copy:", nullptr));
    EXPECT_EQ(pasteboard.string(), "one");

    // The override decides what a copy puts on the pasteboard.
    view->setCopyOverride([](TextRange range) -> std::optional<std::vector<std::pair<std::string, std::string>>> {
        if (range.location != 0)
            return std::nullopt;
        return std::vector<std::pair<std::string, std::string>> { { "public.utf8-plain-text", "**one**" } };
    });
    view->copy();
    EXPECT_EQ(pasteboard.string(), "**one**");
    view->setSelectedRange({ 5, 5 });
    view->copy();
    EXPECT_EQ(pasteboard.string(), "three");

    // Not editable: copying still works, cutting and pasting do nothing.
    view->setEditable(false);
    view->setSelectedRange({ 0, 3 });
    letter('x', ctrl);
    letter('v', ctrl);
    EXPECT_EQ(view->string(), "one  threea\nb\nc");
    EXPECT_FALSE(view->respondsToAction("paste:"));
    EXPECT_TRUE(view->respondsToAction("copy:"));
}

TEST_F(TextViewTest, InputMethodPreeditIsShownThenCommitted)
{
    RecordingDelegate delegate;
    type("ab");
    view->setDelegate(&delegate);

    InputMethodEvent preedit;
    preedit.preeditString = "ni";
    preedit.preeditCursor = 2;
    window.sendInputMethodEvent(preedit);
    EXPECT_TRUE(view->hasMarkedText());
    EXPECT_EQ(view->markedRange(), (TextRange { 2, 2 }));
    EXPECT_EQ(view->string(), "ab");   // not part of the text yet
    EXPECT_TRUE(delegate.log.empty());
    // The composition takes room: the caret is after it.
    const Rect start = view->firstRect({ 2, 0 });
    EXPECT_GT(view->caretRect().minX(), start.minX());
    EXPECT_NEAR(view->firstRect(view->markedRange()).minX(), start.minX(), 1e-9);

    InputMethodEvent commit;
    commit.commitString = "你";
    window.sendInputMethodEvent(commit);
    EXPECT_FALSE(view->hasMarkedText());
    EXPECT_EQ(view->string(), "ab你");
    EXPECT_EQ(view->selectedRange(), (TextRange { 3, 0 }));
    EXPECT_EQ(delegate.log, (std::vector<std::string> { "should 2,0 '你'", "changed 'ab你'", "selection 3,0" }));

    // The composition never reached the undo history.
    view->undo();
    EXPECT_EQ(view->string(), "ab");

    // A commit with a replacement range replaces text before the caret.
    view->setString("helo");
    InputMethodEvent fix;
    fix.commitString = "hello";
    fix.replacementStart = -4;
    fix.replacementLength = 4;
    window.sendInputMethodEvent(fix);
    EXPECT_EQ(view->string(), "hello");

    // A composition may say what it replaces, and where its caret is.
    view->setString("xyz");
    view->setMarkedText("abc", { 1, 0 }, TextRange { 0, 2 });
    EXPECT_EQ(view->markedRange(), (TextRange { 0, 3 }));
    EXPECT_NEAR(view->caretRect().minX(), view->firstRect({ 1, 0 }).minX(), 1e-9);
    view->unmarkText();
    EXPECT_EQ(view->string(), "abcz");
    EXPECT_EQ(view->selectedRange(), (TextRange { 3, 0 }));

    // Losing the focus commits a composition under way.
    view->setSelectedRange({ 4, 0 });
    window.sendInputMethodEvent(preedit);
    window.makeFirstResponder(nullptr);
    EXPECT_EQ(view->string(), "abczni");
    EXPECT_FALSE(view->hasMarkedText());
}

TEST_F(TextViewTest, QtInputMethodEventsAndQueriesReachTheFocusedView)
{
    type("x");
    QWindow* native = nullptr;
    for (QWindow* candidate : QGuiApplication::allWindows())
        native = candidate;
    ASSERT_NE(native, nullptr);

    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImSurroundingText | Qt::ImCursorPosition);
    QCoreApplication::sendEvent(native, &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    EXPECT_EQ(query.value(Qt::ImSurroundingText).toString(), QString("x"));
    EXPECT_EQ(query.value(Qt::ImCursorPosition).toInt(), 1);
    // Qt's rectangles run down from the window's top.
    const Rect caret = view->convertTo(view->caretRect(), nullptr);
    const QRectF rect = query.value(Qt::ImCursorRectangle).toRectF();
    EXPECT_NEAR(rect.x(), caret.minX(), 1e-6);
    EXPECT_NEAR(rect.y(), 200 - caret.maxY(), 1e-6);

    QInputMethodEvent preedit("ka", { QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1) });
    QCoreApplication::sendEvent(native, &preedit);
    EXPECT_EQ(view->markedText(), u"ka");
    QInputMethodEvent commit;
    commit.setCommitString("か");
    QCoreApplication::sendEvent(native, &commit);
    EXPECT_EQ(view->string(), "xか");

    // A read-only view takes none.
    view->setEditable(false);
    QInputMethodQueryEvent readOnly(Qt::ImEnabled);
    QCoreApplication::sendEvent(native, &readOnly);
    EXPECT_FALSE(readOnly.value(Qt::ImEnabled).toBool());
    view->setEditable(true);

    // Without a text view in focus, the window takes no input-method text.
    window.makeFirstResponder(nullptr);
    QInputMethodQueryEvent again(Qt::ImEnabled);
    QCoreApplication::sendEvent(native, &again);
    EXPECT_FALSE(again.value(Qt::ImEnabled).toBool());
}

TEST_F(TextViewTest, RectsOfRangesAndLinesFollowTheInsets)
{
    view->setTextContainerInset({ 7, 5 });
    EXPECT_EQ(view->textContainerOrigin(), (Point { 7, 5 }));
    EXPECT_EQ(view->textContainerWidth(), 186);
    view->setString("first line\nsecond");

    const auto lines = view->lineFragmentRects();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].origin, (Point { 7, 5 }));
    EXPECT_EQ(lines[0].width(), 186);
    EXPECT_GT(lines[0].height(), 13);
    EXPECT_NEAR(lines[1].minY(), lines[0].maxY(), 1e-9);
    EXPECT_EQ(view->lineFragmentRect(13), lines[1]);
    EXPECT_EQ(view->lineFragmentRect(view->length()), lines[1]);
    EXPECT_NEAR(view->usedHeight(), lines[1].maxY() + 5, 1e-9);

    // A range across the line break: to the right edge on the first line,
    // to the range's end on the second.
    const auto rects = view->rectsForRange({ 6, 8 });
    ASSERT_EQ(rects.size(), 2U);
    EXPECT_GT(rects[0].minX(), 7);
    EXPECT_EQ(rects[0].maxX(), 193);
    EXPECT_EQ(rects[0].minY(), lines[0].minY());
    EXPECT_EQ(rects[1].minX(), 7);
    EXPECT_NEAR(rects[1].maxX(), view->firstRect({ 14, 0 }).minX(), 1e-9);
    EXPECT_EQ(rects[1].minY(), lines[1].minY());
    EXPECT_EQ(view->firstRect({ 6, 8 }), rects[0]);

    // Hit testing goes back to the same places.
    EXPECT_EQ(view->characterIndex({ view->firstRect({ 3, 0 }).minX() + 0.5, lines[0].midY() }), 3U);
    EXPECT_EQ(view->characterIndex({ 190, lines[1].midY() }), view->length());
    EXPECT_EQ(view->characterIndex({ 0, 0 }), 0U);

    // Long text wraps at the container width.
    view->setString(std::string(200, 'w'));
    const auto wrapped = view->lineFragmentRects();
    EXPECT_GT(wrapped.size(), 3U);
    for (const Rect& line : wrapped)
        EXPECT_EQ(line.width(), 186);
    // The first line of a range says how much of the range it holds.
    TextRange actual;
    const Rect first = view->firstRect({ 3, 150 }, &actual);
    EXPECT_EQ(first.minY(), wrapped[0].minY());
    EXPECT_EQ(actual.location, 3U);
    EXPECT_GT(actual.length, 5U);
    EXPECT_LT(actual.length, 150U);
    EXPECT_EQ(view->lineFragmentRect(actual.end()).minY(), wrapped[1].minY());
    EXPECT_EQ(view->lineFragmentRect(actual.end() - 1).minY(), wrapped[0].minY());
    EXPECT_EQ(view->firstRect({ 3, 2 }, &actual).minY(), wrapped[0].minY());
    EXPECT_EQ(actual, (TextRange { 3, 2 }));
}

TEST_F(TextViewTest, MouseSelectsByCharactersWordsAndLinesAndAutoscrolls)
{
    view->setString("alpha beta\ngamma");
    const auto lines = view->lineFragmentRects();
    const double y0 = lines[0].midY();
    const double y1 = lines[1].midY();
    const double beta = view->firstRect({ 7, 0 }).minX();
    mouse(EventType::LeftMouseDown, { beta, y0 });
    mouse(EventType::LeftMouseUp, { beta, y0 });
    EXPECT_EQ(view->selectedRange(), (TextRange { 7, 0 }));

    mouse(EventType::LeftMouseDown, { view->firstRect({ 2, 0 }).minX(), y0 });
    mouse(EventType::LeftMouseDragged, { view->firstRect({ 13, 0 }).minX(), y1 });
    mouse(EventType::LeftMouseUp, { view->firstRect({ 13, 0 }).minX(), y1 });
    EXPECT_EQ(view->selectedRange(), (TextRange { 2, 11 }));

    mouse(EventType::LeftMouseDown, { beta, y0 }, 2);
    mouse(EventType::LeftMouseUp, { beta, y0 }, 2);
    EXPECT_EQ(view->selectedRange(), (TextRange { 6, 4 }));
    mouse(EventType::LeftMouseDown, { beta, y0 }, 3);
    mouse(EventType::LeftMouseUp, { beta, y0 }, 3);
    EXPECT_EQ(view->selectedRange(), (TextRange { 0, 11 }));

    // Shift-click extends from the anchor.
    view->setSelectedRange({ 1, 0 });
    mouse(EventType::LeftMouseDown, { beta, y0 }, 1, shift);
    mouse(EventType::LeftMouseUp, { beta, y0 }, 1, shift);
    EXPECT_EQ(view->selectedRange(), (TextRange { 1, 6 }));

    // A drag past the visible part asks for scrolling there.
    std::vector<Rect> asked;
    view->setScrollHandler([&](const Rect& rect) { asked.push_back(rect); });
    mouse(EventType::LeftMouseDown, { beta, y0 });
    mouse(EventType::LeftMouseDragged, { beta, y1 });
    EXPECT_TRUE(asked.empty());
    mouse(EventType::LeftMouseDragged, { beta, 130 });
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_GT(asked[0].maxY(), 100);
    EXPECT_EQ(view->selectedRange(), (TextRange { 7, 9 }));
    mouse(EventType::LeftMouseUp, { beta, 130 });
}

TEST_F(TextViewTest, CaretBlinksOnTheClockAndRestartsOnEdits)
{
    EXPECT_TRUE(view->isCaretShown());
    clock.advance(500ms);
    queue.runUntilIdle();
    EXPECT_FALSE(view->isCaretShown());
    clock.advance(500ms);
    queue.runUntilIdle();
    EXPECT_TRUE(view->isCaretShown());
    clock.advance(500ms);
    queue.runUntilIdle();
    EXPECT_FALSE(view->isCaretShown());
    type("a");
    EXPECT_TRUE(view->isCaretShown());
    clock.advance(400ms);
    queue.runUntilIdle();
    EXPECT_TRUE(view->isCaretShown());

    window.makeFirstResponder(nullptr);
    EXPECT_FALSE(view->isCaretShown());
    clock.advance(2s);
    queue.runUntilIdle();
    EXPECT_FALSE(view->isCaretShown());
}

TEST_F(TextViewTest, DrawsSelectionCaretAndBackgroundsAtScale2)
{
    view->setTextContainerInset({ 4, 4 });
    view->setString("Hello\nworld");
    view->setSelectedRange({ 0, 8 });
    const Rect selected = view->rectsForRange({ 0, 8 })[0];
    // Past the line's end the selection runs on to the container's edge.
    const Point blank { 150, selected.midY() };
    const auto pixel = [&](Point point, std::optional<Appearance> appearance = Appearance::aqua()) {
        return renderToImage(*view, 2, appearance).pixelAtPoint(point, Image::Orientation::Flipped);
    };
    EXPECT_EQ(pixel(blank), (Pixel { 0xB3, 0xD7, 0xFF, 255 }));
    EXPECT_EQ(pixel(blank, Appearance::darkAqua()), (Pixel { 0x3F, 0x63, 0x8B, 255 }));
    // Without the focus the selection is grey.
    window.makeFirstResponder(nullptr);
    EXPECT_EQ(pixel(blank), (Pixel { 0xDC, 0xDC, 0xDC, 255 }));
    window.makeFirstResponder(view.get());

    // The caret: a line of the text colour, in the clear.
    view->setSelectedRange({ 11, 0 });
    const Rect caret = view->caretRect();
    EXPECT_EQ(pixel({ caret.minX() + 0.25, caret.midY() }), (Pixel { 0, 0, 0, 255 }));
    EXPECT_EQ(pixel({ caret.minX() + 3, caret.midY() }).alpha, 0);
    clock.advance(500ms);
    queue.runUntilIdle();
    EXPECT_EQ(pixel({ caret.minX() + 0.25, caret.midY() }).alpha, 0);

    // Find matches and the background hook draw under the text.
    view->addTemporaryBackground({ 1, 3 }, Color::fromHex(0xFFFF00));
    const Rect match = view->rectsForRange({ 1, 3 })[0];
    view->setBackgroundDrawer([](GraphicsContext& context, const Rect&) {
        context.setFillColor(Color::fromHex(0x00FF00));
        context.fillRect(Rect(180, 80, 10, 10));
    });
    const Image image = renderToImage(*view, 2, Appearance::aqua());
    EXPECT_EQ(image.pixelAtPoint({ 185, 85 }, Image::Orientation::Flipped), (Pixel { 0, 255, 0, 255 }));
    EXPECT_EQ(image.pixelAtPoint({ match.minX() + 0.5, match.minY() + 0.5 }, Image::Orientation::Flipped),
        (Pixel { 255, 255, 0, 255 }));
    // An edit drops them.
    type("!");
    EXPECT_EQ(view->temporaryBackgroundCount(), 0U);
}

TEST_F(TextViewTest, ASmallRedrawOfALongSelectionDrawsItsPart)
{
    std::string lines;
    for (int i = 0; i < 40; ++i)
        lines += "row " + std::to_string(i) + "\n";
    view->setString(lines);
    view->setFrameSize({ 200, view->usedHeight() });
    view->setSelectedRange({ 3, view->length() - 6 });
    const Rect line = view->lineFragmentRect(view->length() / 2);
    const Rect dirty(0, line.minY(), 200, line.height());

    QImage image(400, static_cast<int>(2 * view->bounds().height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(2, 2);
    GraphicsContext context(painter, 2, GraphicsContext::Orientation::Flipped);
    view->draw(dirty, context);
    painter.end();
    const QColor expected = QColor::fromRgbF(
        static_cast<float>(TextView::selectedTextBackgroundColor().resolved().red),
        static_cast<float>(TextView::selectedTextBackgroundColor().resolved().green),
        static_cast<float>(TextView::selectedTextBackgroundColor().resolved().blue));
    EXPECT_EQ(image.pixelColor(380, static_cast<int>(2 * line.midY())), expected);
    // Outside the dirty rectangle nothing was drawn.
    EXPECT_EQ(image.pixelColor(380, static_cast<int>(2 * (line.minY() - line.height()))).alpha(), 0);
}

} // namespace
} // namespace quix::app
