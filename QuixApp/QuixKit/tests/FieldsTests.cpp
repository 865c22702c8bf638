// Fields measure text: these tests share the text application (see
// TextDrawingTests.cpp).
#include "QuixKit/Fields.h"

#include "QuixKit/Palette.h"
#include "QuixKit/SelectableRow.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/SecureTextField.h"
#include "Platform/UI/SymbolImage.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/tests/TextTestEnvironment.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using QuixKit::NumberField;

ColorComponents rgba(std::uint32_t hex, double alpha)
{
    return Color::fromHex(hex, alpha).resolved(Appearance::aqua());
}

struct TextApplication {
    TextApplication() { ensureTextApplication(); }
};

// Numbers are shown in the user's locale; these tests read them in
// American English whatever the machine's locale is.
class AmericanNumbers {
public:
    AmericanNumbers()
        : saved_(uloc_getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("en_US", &status);
    }
    ~AmericanNumbers()
    {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(saved_.c_str(), &status);
    }
    AmericanNumbers(const AmericanNumbers&) = delete;
    AmericanNumbers& operator=(const AmericanNumbers&) = delete;

private:
    std::string saved_;
};

// A kit field in a window, with the keyboard. The application comes first:
// the window needs it.
class KitFieldTest : public testing::Test, private TextApplication, private AmericanNumbers {
protected:

    void show(const std::shared_ptr<View>& view, double width = 200)
    {
        view->setFrame({ 10, 10, width, view->intrinsicContentSize().height });
        content->addSubview(view);
        window.setContentView(content);
        view->layoutSubtreeIfNeeded();
        view->layout();
    }
    void key(std::uint16_t code, std::string characters = {})
    {
        window.sendEvent(Event::key(EventType::KeyDown, code, characters, characters, {}));
    }
    void type(const std::string& text)
    {
        for (char c : text)
            key(KeyCode::unknown, std::string(1, c));
    }

    Window window { Rect(0, 0, 400, 200), Window::Titled };
    std::shared_ptr<View> content = std::make_shared<View>();
};

TEST_F(KitFieldTest, TextFieldWithoutIconLinesItsTextUpWithThePadding)
{
    const auto field = std::make_shared<QuixKit::TextField>("hello", "Filter");
    show(field);
    const double h = field->field().intrinsicContentSize().height;
    EXPECT_EQ(field->field().frame(), Rect(9, 7, 200 - 22 + 4, h));
    EXPECT_EQ(field->iconView(), nullptr);
    EXPECT_FALSE(field->icon().has_value());
    EXPECT_DOUBLE_EQ(field->iconRoom(), 0);
    EXPECT_DOUBLE_EQ(field->intrinsicContentSize().width, noIntrinsicMetric);
    EXPECT_DOUBLE_EQ(field->intrinsicContentSize().height, h + 14);
    // The inner field sits on the box, not in its content holder.
    EXPECT_EQ(field->field().superview(), field.get());
    EXPECT_EQ(field->content(), nullptr);
    EXPECT_EQ(field->field().stringValue(), "hello");
}

TEST_F(KitFieldTest, TextFieldWithIconPlacesTheSymbolBeforeTheText)
{
    const auto field = std::make_shared<QuixKit::TextField>("", "Search", "magnifyingglass");
    show(field);
    const auto image = SymbolImage::named("magnifyingglass", { 11, FontWeight::Medium });
    ASSERT_TRUE(image.has_value());
    const double glyph = image->alignmentRect().size.width;
    const double h = field->field().intrinsicContentSize().height;
    ASSERT_NE(field->iconView(), nullptr);
    EXPECT_EQ(field->iconView()->frame(), Rect(11, 7, glyph, h));
    EXPECT_DOUBLE_EQ(field->iconRoom(), glyph + 7);
    EXPECT_EQ(field->field().frame(), Rect(11 + glyph + 7 - 2, 7, 200 - 22 - (glyph + 7) + 4, h));
    EXPECT_EQ(*field->icon(), (QuixKit::Symbol { "magnifyingglass", 11, FontWeight::Medium }));
    EXPECT_EQ(field->iconView()->symbol, *field->icon());
    ASSERT_TRUE(field->iconView()->accessibilityIfSet() != nullptr);
    EXPECT_EQ(field->iconView()->accessibilityIfSet()->isElement, false);
}

TEST_F(KitFieldTest, AnIconWithoutImageStillReservesItsPointSize)
{
    const auto field = std::make_shared<QuixKit::TextField>("", "", "no.such.symbol");
    show(field);
    EXPECT_DOUBLE_EQ(field->iconRoom(), 11 + 7);
    EXPECT_DOUBLE_EQ(field->iconView()->frame().size.width, 11);
    EXPECT_DOUBLE_EQ(field->field().frame().origin.x, 11 + 11 + 7 - 2);
}

TEST_F(KitFieldTest, AWidthTooNarrowForThePaddingLeavesOnlyTheInsets)
{
    const auto field = std::make_shared<QuixKit::TextField>("", "", "magnifyingglass");
    show(field, 20);
    EXPECT_DOUBLE_EQ(field->field().frame().size.width, 4);
    const auto number = std::make_shared<NumberField>(1, 72, "");
    show(number, 10);
    EXPECT_DOUBLE_EQ(number->field().frame().size.width, 4);
}

TEST_F(KitFieldTest, ChromeAndColoursFollowTheAppearance)
{
    struct Case {
        const char* name;
        std::shared_ptr<QuixKit::Box> box;
        double radius;
        ColorComponents lightStroke;
        ColorComponents darkStroke;
    };
    const Case cases[] = {
        { "text field", std::make_shared<QuixKit::TextField>("", ""), 10, rgba(0x000000, 0.07), rgba(0xFFFFFF, 0.09) },
        { "number field", std::make_shared<NumberField>(0, 60, ""), 8, rgba(0x000000, 0.12), rgba(0xFFFFFF, 0.16) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.box->padding, (EdgeInsets { 7, 11, 7, 11 }));
        ASSERT_TRUE(c.box->cornerRadius.has_value());
        EXPECT_DOUBLE_EQ(*c.box->cornerRadius, c.radius);
        EXPECT_EQ(c.box->fillColor->resolved(Appearance::aqua()), rgba(0xFFFFFF, 1));
        EXPECT_EQ(c.box->fillColor->resolved(Appearance::darkAqua()), rgba(0x2E2925, 1));
        EXPECT_EQ(c.box->strokeColor->resolved(Appearance::aqua()), c.lightStroke);
        EXPECT_EQ(c.box->strokeColor->resolved(Appearance::darkAqua()), c.darkStroke);
    }
    QuixKit::TextField field("", "", "magnifyingglass");
    EXPECT_EQ(field.field().textColor().resolved(Appearance::aqua()), rgba(0x1F1B17, 1));
    EXPECT_EQ(field.field().textColor().resolved(Appearance::darkAqua()), rgba(0xF1ECE5, 1));
    EXPECT_EQ(field.iconView()->color.resolved(Appearance::aqua()), rgba(0x9E958A, 1));
    EXPECT_EQ(field.iconView()->color.resolved(Appearance::darkAqua()), rgba(0x7C7469, 1));
}

TEST_F(KitFieldTest, InnerFieldsAreStyledToDrawOnlyTheirText)
{
    const QuixKit::TextField plain("", "Name");
    const QuixKit::TextField mono("", "Key", std::nullopt, false, true);
    const NumberField number(3, 60, "Count");
    struct Case {
        const char* name;
        const app::TextField& field;
        Font font;
        const char* placeholder;
    };
    const Case cases[] = {
        { "plain", plain.field(), Font::systemFont(13), "Name" },
        { "monospaced", mono.field(), Font::monospacedSystemFont(12), "Key" },
        { "number", number.field(), Font::monospacedDigitSystemFont(13), "Count" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.field.isBordered());
        EXPECT_FALSE(c.field.isBezeled());
        EXPECT_FALSE(c.field.drawsBackground());
        EXPECT_EQ(c.field.focusRingType(), View::FocusRingType::None);
        EXPECT_EQ(c.field.font(), c.font);
        EXPECT_EQ(c.field.placeholderString(), c.placeholder);
    }
    EXPECT_TRUE(number.field().font().hasMonospacedDigits());
}

TEST_F(KitFieldTest, SecureInputUsesTheSecureInnerField)
{
    const QuixKit::TextField secure("key", "", std::nullopt, true);
    EXPECT_NE(dynamic_cast<const QuixKit::SecureFieldText*>(&secure.field()), nullptr);
    const QuixKit::TextField plain("text", "");
    EXPECT_NE(dynamic_cast<const QuixKit::FieldText*>(&plain.field()), nullptr);
    EXPECT_EQ(dynamic_cast<const SecureTextField*>(&plain.field()), nullptr);
}

TEST_F(KitFieldTest, TypingChangesAndReturnSubmitsButLeavingDoesNot)
{
    std::vector<std::string> log;
    const auto field = std::make_shared<QuixKit::TextField>(
        "", "", std::nullopt, false, false, [&](const std::string& text) { log.push_back("change " + text); },
        [&] { log.push_back("submit"); });
    const auto other = std::make_shared<QuixKit::TextField>("", "");
    show(field);
    content->addSubview(other);
    field->field().setNextKeyView(&other->field());
    ASSERT_TRUE(window.makeFirstResponder(&field->field()));
    type("ab");
    key(KeyCode::returnKey);
    key(KeyCode::tab);
    EXPECT_EQ(log, (std::vector<std::string> { "change a", "change ab", "submit" }));
    EXPECT_EQ(window.firstResponder(), &other->field());
}

TEST_F(KitFieldTest, EscapeGoesToTheCancelActionOnlyWhenSet)
{
    const auto field = std::make_shared<QuixKit::TextField>("", "");
    show(field);
    ASSERT_TRUE(window.makeFirstResponder(&field->field()));
    // Without an action the command is the field's own.
    TextViewDelegate* delegate = field->field().delegate();
    ASSERT_NE(delegate, nullptr);
    EXPECT_FALSE(delegate->doCommand(field->field(), "cancelOperation:"));

    int cancels = 0;
    field->onCancel = [&] { ++cancels; };
    key(KeyCode::escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(delegate->doCommand(field->field(), "cancelOperation:"));
    EXPECT_EQ(cancels, 2);
    // Other commands still reach the field.
    EXPECT_FALSE(delegate->doCommand(field->field(), "insertNewline:"));
    EXPECT_EQ(cancels, 2);
}

TEST_F(KitFieldTest, SetTextChangesOnlyWhatDiffersAndCallsNoAction)
{
    int changes = 0;
    QuixKit::TextField field("hello", "", std::nullopt, false, false, [&](const std::string&) { ++changes; });
    field.field().setSelectedRange({ 1, 2 });
    field.setText("hello");
    EXPECT_EQ(field.field().selectedRange(), (TextRange { 1, 2 }));
    field.setText("world");
    EXPECT_EQ(field.field().stringValue(), "world");
    EXPECT_EQ(changes, 0);
}

TEST_F(KitFieldTest, NumberFieldCommitsOnReturnAndSubmitsEveryTime)
{
    std::vector<std::string> log;
    const auto field = std::make_shared<NumberField>(
        7, 72, "", [&](std::int64_t value) { log.push_back("change " + std::to_string(value)); },
        [&] { log.push_back("submit"); });
    show(field);
    EXPECT_EQ(field->field().stringValue(), "7");
    ASSERT_TRUE(window.makeFirstResponder(&field->field()));
    field->field().selectAll();
    type("42");
    EXPECT_TRUE(log.empty()) << "typing alone commits nothing";
    EXPECT_EQ(field->value(), 7);
    key(KeyCode::returnKey);
    EXPECT_EQ(log, (std::vector<std::string> { "change 42", "submit" }));
    EXPECT_EQ(field->value(), 42);
    key(KeyCode::returnKey);
    EXPECT_EQ(log, (std::vector<std::string> { "change 42", "submit", "submit" }));
}

TEST_F(KitFieldTest, NumberFieldCommitsWhenEditingEnds)
{
    std::vector<std::int64_t> changes;
    int submits = 0;
    const auto field = std::make_shared<NumberField>(
        5, 72, "", [&](std::int64_t value) { changes.push_back(value); }, [&] { ++submits; });
    const auto other = std::make_shared<QuixKit::TextField>("", "");
    show(field);
    content->addSubview(other);
    field->field().setNextKeyView(&other->field());
    ASSERT_TRUE(window.makeFirstResponder(&field->field()));
    field->field().selectAll();
    type("1234");
    key(KeyCode::tab);
    EXPECT_EQ(changes, (std::vector<std::int64_t> { 1234 }));
    EXPECT_EQ(submits, 0);
    // The commit rewrites the field through the format.
    EXPECT_EQ(field->field().stringValue(), "1,234");
}

TEST_F(KitFieldTest, AssigningTheCurrentValueRestoresAnEditedField)
{
    NumberField field(7, 72, "");
    field.field().setStringValue("99");
    field.setValue(7);
    EXPECT_EQ(field.field().stringValue(), "7");
    EXPECT_EQ(field.value(), 7);
    field.setValue(12);
    EXPECT_EQ(field.field().stringValue(), "12");
    // A field already showing the value is left alone (its selection too).
    field.field().setSelectedRange({ 0, 1 });
    field.setValue(12);
    EXPECT_EQ(field.field().selectedRange(), (TextRange { 0, 1 }));
}

TEST_F(KitFieldTest, NumberFieldIntrinsicWidthIsItsWidthWhateverItsText)
{
    NumberField field(7, 72, "");
    const double h = field.field().intrinsicContentSize().height;
    EXPECT_EQ(field.intrinsicContentSize(), Size(72, h + 14));
    field.setValue(123456789);
    EXPECT_EQ(field.intrinsicContentSize(), Size(72, h + 14));
    EXPECT_DOUBLE_EQ(field.width(), 72);
    field.setFrame({ 0, 0, 72, h + 14 });
    field.layout();
    EXPECT_EQ(field.field().frame(), Rect(9, 7, 72 - 22 + 4, h));
}

TEST_F(KitFieldTest, NumbersReadAndShowAsTheDecimalFormat)
{
    struct Case {
        const char* text;
        std::int64_t value;
    };
    const Case cases[] = {
        { "42", 42 },
        { "1,234", 1234 },
        { "-8", -8 },
        { "3.9", 3 },
        { "12abc", 12 },
        { "abc", 0 },
        { "", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuixKit::parseInteger(c.text), c.value);
    }
    EXPECT_EQ(QuixKit::formatInteger(1234567), "1,234,567");
    EXPECT_EQ(QuixKit::formatInteger(-5), "-5");
}

TEST_F(KitFieldTest, UnparsedTextCommitsZeroWithoutClamping)
{
    std::vector<std::int64_t> changes;
    NumberField field(7, 72, "", [&](std::int64_t value) { changes.push_back(value); });
    field.field().setStringValue("none");
    field.commit();
    EXPECT_EQ(changes, (std::vector<std::int64_t> { 0 }));
    field.field().setStringValue("-1000000");
    field.commit();
    EXPECT_EQ(changes, (std::vector<std::int64_t> { 0, -1000000 }));
}

TEST_F(KitFieldTest, InnerFieldsInADisabledRowTakeNoFocus)
{
    const auto text = std::make_shared<QuixKit::TextField>("", "");
    const auto secure = std::make_shared<QuixKit::TextField>("", "", std::nullopt, true);
    const auto number = std::make_shared<NumberField>(1, 60, "");
    const auto holder = std::make_shared<View>(Rect(0, 0, 300, 100));
    holder->addSubview(text);
    holder->addSubview(secure);
    holder->addSubview(number);
    const auto row = QuixKit::SelectableRow::make(holder);
    content->addSubview(row);
    window.setContentView(content);

    const std::vector<app::TextField*> fields { &text->field(), &secure->field(), &number->field() };
    const auto check = [&](bool enabled) {
        for (app::TextField* field : fields) {
            EXPECT_EQ(field->acceptsFirstResponder(), enabled);
            EXPECT_EQ(field->canBecomeKeyView(), enabled);
            ASSERT_NE(field->accessibilityIfSet(), nullptr);
            EXPECT_EQ(field->accessibilityIfSet()->isEnabled, enabled);
            EXPECT_EQ(field->accessibilityIfSet()->role, AccessibilityRole::TextField);
        }
    };
    {
        SCOPED_TRACE("enabled row");
        check(true);
    }
    row->setEnabled(false);
    {
        SCOPED_TRACE("disabled row");
        check(false);
        EXPECT_FALSE(window.makeFirstResponder(&text->field()));
    }
    row->setEnabled(true);
    {
        SCOPED_TRACE("enabled again");
        check(true);
    }
}

TEST_F(KitFieldTest, TabSkipsAFieldInADisabledRow)
{
    const auto first = std::make_shared<QuixKit::TextField>("", "");
    const auto inRow = std::make_shared<QuixKit::TextField>("", "");
    const auto last = std::make_shared<QuixKit::TextField>("", "");
    const auto row = QuixKit::SelectableRow::make(inRow);
    content->addSubview(first);
    content->addSubview(row);
    content->addSubview(last);
    window.setContentView(content);
    first->field().setNextKeyView(&inRow->field());
    inRow->field().setNextKeyView(&last->field());
    row->setEnabled(false);
    ASSERT_TRUE(window.makeFirstResponder(&first->field()));
    key(KeyCode::tab);
    EXPECT_EQ(window.firstResponder(), &last->field());
}

} // namespace
} // namespace quix::app
