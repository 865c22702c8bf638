#pragma once

// An editable (or only selectable) run of text over a QTextDocument, with
// our own editing on top: selection by mouse and keys, a blinking caret on
// the main queue's clock, undo, the pasteboard, and input-method
// composition.
//
// The view is flipped: its text container starts at textContainerOrigin()
// (the inset) and runs down. Positions and ranges count UTF-16 units, as
// AttributedString does.
//
// Keys follow Qt's standard bindings on Linux (Ctrl, which our events call
// command, moves by words; Home and End by lines). Each key that is not
// text becomes a command named like a responder action ("insertNewline:",
// "moveLeft:", "cancelOperation:"); the delegate sees the command first and
// may handle it itself.
//
// Composition (the input method's preedit) is shown at the caret but is not
// part of the text, the undo history or the delegate's notices until it is
// committed.

#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/TextInput.h"
#include "Platform/UI/AttributedString.h"
#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTextDocument;

namespace quix::app {

class MainQueue;
class TextView;
class Timer;

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    // Asked before the user's edit replaces `range` with `replacement`;
    // false drops the edit.
    virtual bool shouldChangeText(TextView& textView, TextRange range, const std::string& replacement)
    {
        static_cast<void>(textView);
        static_cast<void>(range);
        static_cast<void>(replacement);
        return true;
    }
    // After the user's edits (typing, deleting, pasting, undo), not after
    // setString.
    virtual void textDidChange(TextView& textView) { static_cast<void>(textView); }
    virtual void textViewDidChangeSelection(TextView& textView) { static_cast<void>(textView); }
    // A command from a key; true when the delegate did it, and the view
    // does nothing more.
    virtual bool doCommand(TextView& textView, std::string_view command)
    {
        static_cast<void>(textView);
        static_cast<void>(command);
        return false;
    }
};

class TextView : public View, public TextInputClient {
public:
    explicit TextView(const Rect& frame = {});
    ~TextView() override;

    // Content.
    [[nodiscard]] std::string string() const;
    [[nodiscard]] const std::u16string& utf16() const;
    [[nodiscard]] std::size_t length() const;
    // Replaces the whole text without asking the delegate or telling it;
    // the undo history is forgotten and the caret goes to the end.
    void setString(std::string_view text);

    [[nodiscard]] const Font& font() const { return font_; }
    void setFont(const Font& font);
    [[nodiscard]] const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    [[nodiscard]] std::optional<Color> backgroundColor() const { return backgroundColor_; }
    // Filled under the text; none leaves the view transparent.
    void setBackgroundColor(std::optional<Color> color);
    [[nodiscard]] const Color& insertionPointColor() const { return insertionPointColor_; }
    void setInsertionPointColor(const Color& color);

    [[nodiscard]] bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    [[nodiscard]] bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool selectable);
    [[nodiscard]] bool allowsUndo() const { return allowsUndo_; }
    void setAllowsUndo(bool allowsUndo);

    [[nodiscard]] TextViewDelegate* delegate() const { return delegate_; }
    void setDelegate(TextViewDelegate* delegate) { delegate_ = delegate; }

    // Selection. The caret is an empty selection.
    [[nodiscard]] TextRange selectedRange() const;
    void setSelectedRange(TextRange range);

    // Editing as the user would, through the delegate: replaces the
    // selection (or the composition) with `text`.
    virtual void insertText(std::string_view text);
    // Replaces `range` as the user would; false when the delegate refused.
    bool replaceCharacters(TextRange range, std::string_view text);

    // Commands by name (see the top comment); true when the view knows it.
    bool doCommand(std::string_view command);

    [[nodiscard]] bool canUndo() const;
    [[nodiscard]] bool canRedo() const;
    void undo();
    void redo();

    // Copying: `copyOverride` replaces what goes on the pasteboard for the
    // selected range (a transcript copies its source, not its rendering);
    // answering nothing falls back to the selected text.
    using CopyOverride = std::function<std::optional<std::vector<std::pair<std::string, std::string>>>(TextRange)>;
    void setCopyOverride(CopyOverride copyOverride) { copyOverride_ = std::move(copyOverride); }
    void copy();
    void cut();
    void paste();
    void selectAll();

    // Composition.
    [[nodiscard]] bool hasMarkedText() const { return !marked_.empty(); }
    // Where the composition is shown, in the text's positions; empty when
    // there is none.
    [[nodiscard]] TextRange markedRange() const;
    [[nodiscard]] const std::u16string& markedText() const { return marked_; }
    // Sets the composition at the selection, with the caret at
    // `selectedRange`'s start inside it; an empty text ends it. A
    // replacement range given as a composition begins is what it replaces
    // (instead of the selection).
    virtual void setMarkedText(std::string_view text, TextRange selectedRange,
        std::optional<TextRange> replacementRange = std::nullopt);
    // Commits the composition as typed text.
    virtual void unmarkText();
    void handleInputMethodEvent(const InputMethodEvent& event) override;
    [[nodiscard]] State inputMethodState() const override;

    // Geometry, in the view's (flipped) coordinates.
    [[nodiscard]] Size textContainerInset() const { return inset_; }
    void setTextContainerInset(Size inset);
    // Where the text container's top-left corner is: the inset by default;
    // subclasses may move it (a strip above the text). Every geometry and
    // hit test follows it.
    [[nodiscard]] virtual Point textContainerOrigin() const;
    // The width lines wrap at: the bounds less the insets, unless set.
    [[nodiscard]] double textContainerWidth() const;
    // One rectangle per line the range covers; a range that goes on past a
    // line's end runs to the container's right edge there. An empty range
    // gives the caret's line height at its place, zero wide.
    [[nodiscard]] std::vector<Rect> rectsForRange(TextRange range) const;
    // The rectangle of the range's first line: where an input method's
    // candidate window goes. `actualRange` gets the part of the range that
    // line holds.
    [[nodiscard]] Rect firstRect(TextRange range, TextRange* actualRange = nullptr) const;
    // The line fragment holding the character at `index` (the end: the
    // last line): container width, line height.
    [[nodiscard]] Rect lineFragmentRect(std::size_t index) const;
    // All line fragments, top down.
    [[nodiscard]] std::vector<Rect> lineFragmentRects() const;
    // The height the laid-out text takes, insets included.
    [[nodiscard]] double usedHeight() const;
    // The caret position nearest a point.
    [[nodiscard]] std::size_t characterIndex(Point point) const;
    [[nodiscard]] Rect caretRect() const;
    [[nodiscard]] bool isCaretShown() const { return caretOn_; }

    // Drawn under the selection and the text, each time part of the view is
    // drawn: `dirty` is in the view's coordinates.
    using BackgroundDrawer = std::function<void(GraphicsContext& context, const Rect& dirty)>;
    void setBackgroundDrawer(BackgroundDrawer drawer);

    // Backgrounds drawn behind ranges of glyphs without changing the text
    // (find matches). They are dropped by edits.
    void addTemporaryBackground(TextRange range, const Color& color);
    void removeTemporaryBackgrounds();
    [[nodiscard]] std::size_t temporaryBackgroundCount() const { return temporary_.size(); }

    // Asked to bring a rectangle of the view into sight: while a drag
    // selects past the visible part, and by scrollRangeToVisible.
    using ScrollHandler = std::function<void(const Rect& rectInView)>;
    void setScrollHandler(ScrollHandler handler) { scrollHandler_ = std::move(handler); }
    void scrollRangeToVisible(TextRange range);

    // The queue whose clock blinks the caret; the current one by default.
    void setMainQueue(MainQueue* queue);
    static constexpr double caretBlinkInterval = 0.5;

    // View.
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool acceptsFirstResponder() const override { return isSelectable(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void draw(const Rect& dirty, GraphicsContext& context) override;
    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    void keyDown(const Event& event) override;
    bool performAction(std::string_view action, Responder* sender) override;
    [[nodiscard]] bool respondsToAction(std::string_view action) const override;
    void resizeSubviews(Size oldSize) override;

    // Told after each change of the text by the user; tells the delegate.
    virtual void didChangeText();

    // Text colours the view draws with by default.
    [[nodiscard]] static Color defaultTextColor();
    [[nodiscard]] static Color selectedTextBackgroundColor();
    [[nodiscard]] static Color unemphasizedSelectedTextBackgroundColor();

protected:
    // For fields: a single line that never wraps, and no newlines.
    void setSingleLine(bool singleLine);
    [[nodiscard]] bool isSingleLine() const { return singleLine_; }
    // For secure fields: the text is shown as bullets and never copied.
    void setSecure(bool secure);
    [[nodiscard]] bool isSecure() const { return secure_; }
    // The key commands this view class takes before the delegate and the
    // text view do; true when handled.
    virtual bool handleCommand(std::string_view command);
    void notifySelectionChange();
    [[nodiscard]] bool isFirstResponder() const;

private:
    struct Document;

    [[nodiscard]] std::u16string filtered(std::u16string text) const;
    bool replace(TextRange range, const std::u16string& text, bool asUser, bool askDelegate = true, bool joins = false);
    void select(std::size_t anchor, std::size_t position, bool notify = true);
    void move(std::string_view how, bool extend);
    void deleteBy(std::string_view how);
    [[nodiscard]] std::size_t positionBy(std::string_view how, std::size_t from) const;
    void applyReplacement(TextRange range, const std::u16string& text);
    void relayout();
    void layoutDidChange();
    void damageText();
    void restartBlink();
    void stopBlink();
    [[nodiscard]] Rect toView(double x, double y, double width, double height) const;
    void setPreedit(const std::u16string& text, int cursor);
    void autoscrollTo(Point pointInView);
    void revealCaretInLine();

    std::unique_ptr<Document> document_;
    // One step of the history: at `location`, `removed` gave way to
    // `inserted`. Keystrokes in a row grow one step.
    struct Edit {
        std::size_t location { 0 };
        std::u16string removed;
        std::u16string inserted;
        TextRange selectionBefore;
    };
    std::vector<Edit> undoStack_;
    std::vector<Edit> redoStack_;
    Font font_;
    Color textColor_;
    std::optional<Color> backgroundColor_;
    Color insertionPointColor_;
    bool editable_ { true };
    bool selectable_ { true };
    bool allowsUndo_ { true };
    bool singleLine_ { false };
    bool secure_ { false };
    TextViewDelegate* delegate_ { nullptr };
    std::size_t anchor_ { 0 };
    std::size_t position_ { 0 };
    // The x a run of up and down moves keeps to.
    std::optional<double> goalX_;
    std::u16string marked_;
    // The caret inside the composition.
    std::size_t markedCursor_ { 0 };
    Size inset_;
    // How far a single line slid left to show the caret.
    double scrollX_ { 0 };
    CopyOverride copyOverride_;
    BackgroundDrawer backgroundDrawer_;
    struct Temporary {
        TextRange range;
        Color color;
    };
    std::vector<Temporary> temporary_;
    ScrollHandler scrollHandler_;
    MainQueue* queue_ { nullptr };
    std::unique_ptr<Timer> blinkTimer_;
    bool caretOn_ { false };
    bool focused_ { false };
    // The drag under way selects from here, by characters, words or lines.
    std::optional<std::size_t> dragAnchor_;
    int dragGranularity_ { 1 };
};

} // namespace quix::app
