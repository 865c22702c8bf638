#include "Platform/UI/TextView.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/QtConversions.h"
#include "Platform/UI/Window.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace quix::app {

namespace {

constexpr double scale = Font::qtFontScale;
constexpr char16_t bullet = u'\u2022';

QString toQString(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string toU16(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
}

std::string toUtf8(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

// The command a key stands for under Qt's standard bindings, by key code
// and the shift and command (Ctrl) modifiers.
struct KeyBinding {
    std::uint16_t keyCode;
    bool shift;
    bool command;
    std::string_view name;
};

constexpr KeyBinding keyBindings[] = {
    { KeyCode::leftArrow, false, false, "moveLeft:" },
    { KeyCode::leftArrow, true, false, "moveLeftAndModifySelection:" },
    { KeyCode::leftArrow, false, true, "moveWordLeft:" },
    { KeyCode::leftArrow, true, true, "moveWordLeftAndModifySelection:" },
    { KeyCode::rightArrow, false, false, "moveRight:" },
    { KeyCode::rightArrow, true, false, "moveRightAndModifySelection:" },
    { KeyCode::rightArrow, false, true, "moveWordRight:" },
    { KeyCode::rightArrow, true, true, "moveWordRightAndModifySelection:" },
    { KeyCode::upArrow, false, false, "moveUp:" },
    { KeyCode::upArrow, true, false, "moveUpAndModifySelection:" },
    { KeyCode::downArrow, false, false, "moveDown:" },
    { KeyCode::downArrow, true, false, "moveDownAndModifySelection:" },
    { KeyCode::home, false, false, "moveToBeginningOfLine:" },
    { KeyCode::home, true, false, "moveToBeginningOfLineAndModifySelection:" },
    { KeyCode::home, false, true, "moveToBeginningOfDocument:" },
    { KeyCode::home, true, true, "moveToBeginningOfDocumentAndModifySelection:" },
    { KeyCode::end, false, false, "moveToEndOfLine:" },
    { KeyCode::end, true, false, "moveToEndOfLineAndModifySelection:" },
    { KeyCode::end, false, true, "moveToEndOfDocument:" },
    { KeyCode::end, true, true, "moveToEndOfDocumentAndModifySelection:" },
    { KeyCode::pageUp, false, false, "pageUp:" },
    { KeyCode::pageUp, true, false, "pageUpAndModifySelection:" },
    { KeyCode::pageDown, false, false, "pageDown:" },
    { KeyCode::pageDown, true, false, "pageDownAndModifySelection:" },
    { KeyCode::deleteKey, false, false, "deleteBackward:" },
    { KeyCode::deleteKey, true, false, "deleteBackward:" },
    { KeyCode::deleteKey, false, true, "deleteWordBackward:" },
    { KeyCode::forwardDelete, false, false, "deleteForward:" },
    { KeyCode::forwardDelete, false, true, "deleteWordForward:" },
    { KeyCode::forwardDelete, true, false, "cut:" },
    { KeyCode::returnKey, false, false, "insertNewline:" },
    { KeyCode::returnKey, true, false, "insertNewline:" },
    { KeyCode::keypadEnter, false, false, "insertNewline:" },
    { KeyCode::tab, false, false, "insertTab:" },
    { KeyCode::tab, true, false, "insertBacktab:" },
    { KeyCode::escape, false, false, "cancelOperation:" },
};

// Ctrl (command) with a letter, by the letter the key means on a Latin
// layout.
struct LetterBinding {
    char letter;
    bool shift;
    std::string_view name;
};

constexpr LetterBinding letterBindings[] = {
    { 'a', false, "selectAll:" },
    { 'c', false, "copy:" },
    { 'x', false, "cut:" },
    { 'v', false, "paste:" },
    { 'z', false, "undo:" },
    { 'z', true, "redo:" },
    { 'y', false, "redo:" },
};

constexpr std::string_view menuActions[] = { "copy:", "cut:", "paste:", "selectAll:", "undo:", "redo:" };

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

struct TextView::Document {
    QTextDocument document;
    // The text as the user sees it through string(): the document's plain
    // text, or what its bullets stand for in a secure view.
    std::u16string text;
    // Whether the last edit was typing that ended at `typingEnd`: the next
    // keystroke there joins its undo step.
    bool typing { false };
    std::size_t typingEnd { 0 };
    // The block holding the composition, if any.
    int preeditBlock { -1 };
    double laidOutWidth { -1 };

    [[nodiscard]] QAbstractTextDocumentLayout& layout() { return *document.documentLayout(); }
};

TextView::TextView(const Rect& frame)
    : View(frame)
    , document_(std::make_unique<Document>())
    , font_(Font::systemFont(Font::systemFontSize()))
    , textColor_(defaultTextColor())
    , insertionPointColor_(defaultTextColor())
    , queue_(MainQueue::current())
{
    QTextDocument& document = document_->document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font_.qFont());
    // The history is ours (see Edit): Qt's would also record the bullets of
    // a secure view, and groups typing its own way.
    document.setUndoRedoEnabled(false);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    relayout();
}

TextView::~TextView() = default;

Color TextView::defaultTextColor()
{
    static const Color color = Color::dynamic("textColor", Color::black(), Color::white(1));
    return color;
}

Color TextView::selectedTextBackgroundColor()
{
    static const Color color
        = Color::dynamic("selectedTextBackgroundColor", Color::fromHex(0xB3D7FF), Color::fromHex(0x3F638B));
    return color;
}

Color TextView::unemphasizedSelectedTextBackgroundColor()
{
    static const Color color = Color::dynamic(
        "unemphasizedSelectedTextBackgroundColor", Color::fromHex(0xDCDCDC), Color::fromHex(0x464646));
    return color;
}

// Content ------------------------------------------------------------------

std::string TextView::string() const
{
    return toUtf8(document_->text);
}

const std::u16string& TextView::utf16() const
{
    return document_->text;
}

std::size_t TextView::length() const
{
    return document_->text.size();
}

void TextView::setString(std::string_view text)
{
    std::u16string value = filtered(toU16(text));
    setPreedit({}, -1);
    marked_.clear();
    QTextDocument& document = document_->document;
    document.setPlainText(toQString(secure_ ? std::u16string(value.size(), bullet) : value));
    undoStack_.clear();
    redoStack_.clear();
    document_->text = std::move(value);
    document_->typing = false;
    temporary_.clear();
    layoutDidChange();
    select(length(), length(), false);
    setNeedsDisplay();
}

void TextView::setFont(const Font& font)
{
    font_ = font;
    document_->document.setDefaultFont(font.qFont());
    layoutDidChange();
    setNeedsDisplay();
}

void TextView::setTextColor(const Color& color)
{
    textColor_ = color;
    setNeedsDisplay();
}

void TextView::setBackgroundColor(std::optional<Color> color)
{
    backgroundColor_ = std::move(color);
    setNeedsDisplay();
}

void TextView::setInsertionPointColor(const Color& color)
{
    insertionPointColor_ = color;
    setNeedsDisplay();
}

void TextView::setEditable(bool editable)
{
    editable_ = editable;
    if (!editable)
        stopBlink();
    setNeedsDisplay();
}

void TextView::setSelectable(bool selectable)
{
    selectable_ = selectable;
    setNeedsDisplay();
}

void TextView::setAllowsUndo(bool allowsUndo)
{
    allowsUndo_ = allowsUndo;
    if (!allowsUndo) {
        undoStack_.clear();
        redoStack_.clear();
    }
}

void TextView::setSingleLine(bool singleLine)
{
    singleLine_ = singleLine;
    QTextOption option = document_->document.defaultTextOption();
    option.setWrapMode(singleLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_->document.setDefaultTextOption(option);
    if (singleLine)
        setString(string());
    layoutDidChange();
}

void TextView::setSecure(bool secure)
{
    secure_ = secure;
    undoStack_.clear();
    redoStack_.clear();
    setString(string());
}

std::u16string TextView::filtered(std::u16string text) const
{
    // NUL is no character a user types, and cuts the text short wherever it
    // goes on as a C string.
    std::erase(text, u'\0');
    // A single line holds no line breaks: pasted ones become spaces.
    if (singleLine_) {
        std::replace_if(text.begin(), text.end(),
            [](char16_t c) { return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029'; }, u' ');
    } else {
        // Line ends are newlines, whatever the source used.
        std::u16string normalized;
        normalized.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r') {
                normalized += u'\n';
                if (i + 1 < text.size() && text[i + 1] == u'\n')
                    ++i;
            } else if (text[i] == u'\u2029') {
                normalized += u'\n';
            } else {
                normalized += text[i];
            }
        }
        text = std::move(normalized);
    }
    return text;
}

// Selection ----------------------------------------------------------------

TextRange TextView::selectedRange() const
{
    const std::size_t start = std::min(anchor_, position_);
    return { start, std::max(anchor_, position_) - start };
}

void TextView::setSelectedRange(TextRange range)
{
    const std::size_t start = std::min(range.location, length());
    select(start, std::min(range.end(), length()));
}

void TextView::select(std::size_t anchor, std::size_t position, bool notify)
{
    anchor = std::min(anchor, length());
    position = std::min(position, length());
    if (anchor == anchor_ && position == position_)
        return;
    const TextRange before = selectedRange();
    for (const Rect& rect : rectsForRange(before))
        setNeedsDisplay(rect.insetBy(-2, 0));
    setNeedsDisplay(caretRect().insetBy(-2, 0));
    anchor_ = anchor;
    position_ = position;
    document_->typing = false;
    for (const Rect& rect : rectsForRange(selectedRange()))
        setNeedsDisplay(rect.insetBy(-2, 0));
    restartBlink();
    if (notify)
        notifySelectionChange();
}

void TextView::notifySelectionChange()
{
    // The input method's candidate window follows the caret.
    if (focused_ && window())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImSurroundingText | Qt::ImCursorPosition
            | Qt::ImAnchorPosition);
    if (delegate_)
        delegate_->textViewDidChangeSelection(*this);
}

std::size_t TextView::positionBy(std::string_view how, std::size_t from) const
{
    QTextDocument& document = document_->document;
    QTextCursor cursor(&document);
    cursor.setPosition(static_cast<int>(from));
    auto moved = [&](QTextCursor::MoveOperation operation) {
        cursor.movePosition(operation);
        return static_cast<std::size_t>(cursor.position());
    };
    if (how == "left")
        return moved(QTextCursor::PreviousCharacter);
    if (how == "right")
        return moved(QTextCursor::NextCharacter);
    if (how == "wordLeft")
        return moved(QTextCursor::PreviousWord);
    if (how == "wordRight")
        return moved(QTextCursor::NextWord);
    if (how == "lineStart")
        return moved(QTextCursor::StartOfLine);
    if (how == "lineEnd")
        return moved(QTextCursor::EndOfLine);
    if (how == "documentStart")
        return 0;
    if (how == "documentEnd")
        return length();
    if (how == "up" || how == "down" || how == "pageUp" || how == "pageDown") {
        const Rect line = lineFragmentRect(from);
        const double x = goalX_.value_or(caretRect().minX());
        // A page is what shows of the view, less a line to keep in sight.
        const double page = std::max(line.height(), visibleRect().height() - line.height());
        const double y = how == "up" ? line.minY() - 1
            : how == "down"          ? line.maxY() + 1
            : how == "pageUp"        ? line.midY() - page
                                     : line.midY() + page;
        if (y < textContainerOrigin().y)
            return 0;
        if (y > textContainerOrigin().y + usedHeight() - 2 * inset_.height)
            return length();
        return characterIndex({ x, y });
    }
    return from;
}

void TextView::move(std::string_view how, bool extend)
{
    const TextRange selected = selectedRange();
    const bool vertical = how == "up" || how == "down" || how == "pageUp" || how == "pageDown";
    if (!vertical)
        goalX_.reset();
    else if (!goalX_)
        goalX_ = caretRect().minX();
    std::size_t target;
    if (!extend && selected.length > 0 && (how == "left" || how == "right"))
        target = how == "left" ? selected.location : selected.end();
    else
        target = positionBy(how, position_);
    const std::optional<double> goal = goalX_;
    select(extend ? anchor_ : target, target);
    goalX_ = goal;
}

void TextView::deleteBy(std::string_view how)
{
    TextRange range = selectedRange();
    if (range.length == 0) {
        const std::size_t other = positionBy(how, position_);
        range = { std::min(other, position_), std::max(other, position_) - std::min(other, position_) };
    }
    if (range.length > 0)
        replace(range, {}, true);
}

// Editing --------------------------------------------------------------------

void TextView::insertText(std::string_view text)
{
    if (hasMarkedText())
        setPreedit({}, -1);
    marked_.clear();
    const std::u16string value = filtered(toU16(text));
    const TextRange range = selectedRange();
    // Keystrokes in a row make one step to undo.
    const bool joins = document_->typing && range.length == 0 && range.location == document_->typingEnd;
    if (!replace(range, value, true, true, joins))
        return;
    document_->typing = true;
    document_->typingEnd = range.location + value.size();
}

bool TextView::replaceCharacters(TextRange range, std::string_view text)
{
    if (range.location > length())
        return false;
    range.length = std::min(range.length, length() - range.location);
    return replace(range, filtered(toU16(text)), true);
}

bool TextView::replace(TextRange range, const std::u16string& text, bool asUser, bool askDelegate, bool joins)
{
    if (asUser && !editable_)
        return false;
    if (asUser && askDelegate && delegate_ && !delegate_->shouldChangeText(*this, range, toUtf8(text)))
        return false;
    if (allowsUndo_ && !secure_) {
        Edit* last = undoStack_.empty() ? nullptr : &undoStack_.back();
        if (joins && last && last->location + last->inserted.size() == range.location && range.length == 0) {
            last->inserted += text;
        } else {
            undoStack_.push_back({ range.location, document_->text.substr(range.location, range.length), text,
                selectedRange() });
        }
        redoStack_.clear();
    }
    applyReplacement(range, text);
    anchor_ = position_ = range.location + text.size();
    restartBlink();
    if (asUser)
        didChangeText();
    notifySelectionChange();
    return true;
}

void TextView::applyReplacement(TextRange range, const std::u16string& text)
{
    QTextDocument& document = document_->document;
    const Rect oldBlock = lineFragmentRect(range.location);
    const double oldHeight = usedHeight();

    QTextCursor cursor(&document);
    cursor.setPosition(static_cast<int>(range.location));
    cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
    if (text.empty())
        cursor.removeSelectedText();
    else
        cursor.insertText(toQString(secure_ ? std::u16string(text.size(), bullet) : text));
    document_->text.replace(range.location, range.length, text);
    document_->typing = false;
    temporary_.clear();
    goalX_.reset();
    layoutDidChange();

    // The damage: the edited lines, or everything below them when the text
    // grew or shrank in height.
    const Rect newBlock = lineFragmentRect(range.location + text.size());
    const double top = std::min(oldBlock.minY(), newBlock.minY());
    const double bottom = usedHeight() != oldHeight ? std::max(bounds().height(), usedHeight())
                                                    : std::max(oldBlock.maxY(), newBlock.maxY());
    setNeedsDisplay(Rect(0, top, bounds().width(), std::max(0.0, bottom - top)));
}

void TextView::didChangeText()
{
    if (delegate_)
        delegate_->textDidChange(*this);
}

bool TextView::canUndo() const
{
    return editable_ && !undoStack_.empty();
}

bool TextView::canRedo() const
{
    return editable_ && !redoStack_.empty();
}

void TextView::undo()
{
    if (!canUndo())
        return;
    Edit edit = std::move(undoStack_.back());
    undoStack_.pop_back();
    if (hasMarkedText()) {
        setPreedit({}, -1);
        marked_.clear();
    }
    applyReplacement({ edit.location, edit.inserted.size() }, edit.removed);
    // What comes back is selected; typing taken back leaves the caret where
    // it began.
    anchor_ = edit.location;
    position_ = edit.location + edit.removed.size();
    if (edit.removed.empty())
        anchor_ = position_ = edit.selectionBefore.location;
    redoStack_.push_back(std::move(edit));
    restartBlink();
    didChangeText();
    notifySelectionChange();
}

void TextView::redo()
{
    if (!canRedo())
        return;
    Edit edit = std::move(redoStack_.back());
    redoStack_.pop_back();
    applyReplacement({ edit.location, edit.removed.size() }, edit.inserted);
    anchor_ = position_ = edit.location + edit.inserted.size();
    undoStack_.push_back(std::move(edit));
    restartBlink();
    didChangeText();
    notifySelectionChange();
}

void TextView::copy()
{
    const TextRange range = selectedRange();
    if (secure_ || range.length == 0)
        return;
    if (copyOverride_) {
        if (auto representations = copyOverride_(range)) {
            Pasteboard::general().setContents(*representations);
            return;
        }
    }
    Pasteboard::general().setString(toUtf8(std::u16string_view(document_->text).substr(range.location, range.length)));
}

void TextView::cut()
{
    if (secure_ || !editable_ || selectedRange().length == 0)
        return;
    const TextRange range = selectedRange();
    if (delegate_ && !delegate_->shouldChangeText(*this, range, {}))
        return;
    copy();
    replace(range, {}, true, false);
}

void TextView::paste()
{
    if (!editable_)
        return;
    if (auto text = Pasteboard::general().string())
        replace(selectedRange(), filtered(toU16(*text)), true);
}

void TextView::selectAll()
{
    if (isSelectable())
        select(0, length());
}

bool TextView::handleCommand(std::string_view command)
{
    const bool extend = endsWith(command, "AndModifySelection:");
    const std::string_view base = extend ? command.substr(0, command.size() - std::string_view("AndModifySelection:").size())
                                         : command.substr(0, command.size() - (endsWith(command, ":") ? 1 : 0));
    static constexpr std::pair<std::string_view, std::string_view> moves[] = {
        { "moveLeft", "left" },
        { "moveRight", "right" },
        { "moveWordLeft", "wordLeft" },
        { "moveWordRight", "wordRight" },
        { "moveUp", "up" },
        { "moveDown", "down" },
        { "pageUp", "pageUp" },
        { "pageDown", "pageDown" },
        { "moveToBeginningOfLine", "lineStart" },
        { "moveToEndOfLine", "lineEnd" },
        { "moveToBeginningOfDocument", "documentStart" },
        { "moveToEndOfDocument", "documentEnd" },
    };
    for (const auto& [name, how] : moves) {
        if (base == name) {
            if (!isSelectable())
                return false;
            move(how, extend);
            return true;
        }
    }
    if (extend)
        return false;
    if (command == "copy:") {
        if (secure_)
            return false;
        copy();
        return true;
    }
    if (command == "selectAll:") {
        selectAll();
        return true;
    }
    if (!editable_)
        return false;
    if (command == "deleteBackward:")
        deleteBy("left");
    else if (command == "deleteForward:")
        deleteBy("right");
    else if (command == "deleteWordBackward:")
        deleteBy("wordLeft");
    else if (command == "deleteWordForward:")
        deleteBy("wordRight");
    else if (command == "insertNewline:")
        insertText("\n");
    else if (command == "insertTab:")
        insertText("\t");
    else if (command == "cut:") {
        if (secure_)
            return false;
        cut();
    } else if (command == "paste:")
        paste();
    else if (command == "undo:")
        undo();
    else if (command == "redo:")
        redo();
    else
        return false;
    return true;
}

bool TextView::doCommand(std::string_view command)
{
    if (delegate_ && delegate_->doCommand(*this, command))
        return true;
    return handleCommand(command);
}

bool TextView::performAction(std::string_view action, Responder* sender)
{
    if (respondsToAction(action))
        return handleCommand(action);
    return View::performAction(action, sender);
}

bool TextView::respondsToAction(std::string_view action) const
{
    for (std::string_view known : menuActions) {
        if (action == known) {
            if (secure_ && (action == "copy:" || action == "cut:"))
                return false;
            if (!editable_ && action != "copy:" && action != "selectAll:")
                return false;
            return isSelectable();
        }
    }
    return View::respondsToAction(action);
}

// Composition --------------------------------------------------------------

TextRange TextView::markedRange() const
{
    if (marked_.empty())
        return { position_, 0 };
    return { std::min(anchor_, position_), marked_.size() };
}

void TextView::setPreedit(const std::u16string& text, int cursor)
{
    QTextDocument& document = document_->document;
    if (document_->preeditBlock >= 0) {
        QTextBlock old = document.findBlockByNumber(document_->preeditBlock);
        if (old.isValid()) {
            old.layout()->setPreeditArea(-1, {});
            old.layout()->clearFormats();
            document.markContentsDirty(old.position(), old.length());
        }
        document_->preeditBlock = -1;
    }
    markedCursor_ = static_cast<std::size_t>(std::clamp(cursor, 0, static_cast<int>(text.size())));
    if (text.empty())
        return;
    const TextRange selected = selectedRange();
    QTextBlock block = document.findBlock(static_cast<int>(selected.location));
    QTextLayout* layout = block.layout();
    const int inBlock = static_cast<int>(selected.location) - block.position();
    layout->setPreeditArea(inBlock, toQString(text));
    QTextLayout::FormatRange underline;
    underline.start = inBlock;
    underline.length = static_cast<int>(text.size());
    underline.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    layout->setFormats({ underline });
    document_->preeditBlock = block.blockNumber();
    document.markContentsDirty(block.position(), block.length());
}

void TextView::setMarkedText(std::string_view text, TextRange selectedRange, std::optional<TextRange> replacementRange)
{
    if (!editable_)
        return;
    if (replacementRange && !hasMarkedText() && replacementRange->location <= length())
        select(replacementRange->location, std::min(length(), replacementRange->end()), false);
    const std::u16string value = filtered(toU16(text));
    // The composition replaces the selection once it is committed; while it
    // lasts, the selection is hidden under it.
    marked_ = value;
    setPreedit(value, static_cast<int>(std::min(selectedRange.location, value.size())));
    layoutDidChange();
    setNeedsDisplay();
    restartBlink();
}

void TextView::unmarkText()
{
    if (marked_.empty())
        return;
    const std::u16string committed = marked_;
    insertText(toUtf8(committed));
}

void TextView::handleInputMethodEvent(const InputMethodEvent& event)
{
    if (!editable_)
        return;
    if (!event.commitString.empty() || event.replacementLength > 0) {
        if (event.replacementLength > 0) {
            const long start = static_cast<long>(position_) + event.replacementStart;
            if (start >= 0 && static_cast<std::size_t>(start) <= length()) {
                const auto from = static_cast<std::size_t>(start);
                select(from, std::min(length(), from + static_cast<std::size_t>(event.replacementLength)), false);
            }
        }
        setPreedit({}, -1);
        marked_.clear();
        document_->typing = false;
        insertText(event.commitString);
    }
    // A hidden caret stays at the composition's end.
    const std::size_t cursor = event.preeditCursor >= 0 ? static_cast<std::size_t>(event.preeditCursor)
                                                        : std::numeric_limits<std::size_t>::max();
    setMarkedText(event.preeditString, { cursor, 0 });
}

TextInputClient::State TextView::inputMethodState() const
{
    State state;
    state.enabled = editable_;
    state.sensitive = secure_;
    const Rect caret = firstRect(markedRange());
    state.caretRectInWindow = convertTo(caret, nullptr);
    state.surroundingText = secure_ ? std::u16string() : document_->text;
    state.cursorPosition = secure_ ? 0 : static_cast<int>(position_);
    state.anchorPosition = secure_ ? 0 : static_cast<int>(anchor_);
    return state;
}

// Geometry -------------------------------------------------------------------

void TextView::setTextContainerInset(Size inset)
{
    inset_ = inset;
    layoutDidChange();
    setNeedsDisplay();
}

Point TextView::textContainerOrigin() const
{
    return { inset_.width - scrollX_, inset_.height };
}

void TextView::revealCaretInLine()
{
    if (!singleLine_) {
        scrollX_ = 0;
        return;
    }
    // A single line longer than the field slides sideways to keep the caret
    // in sight.
    const double width = textContainerWidth();
    const double caret = caretRect().minX() - inset_.width + scrollX_;
    const double textWidth = document_->layout().documentSize().width() / scale;
    double scrollX = scrollX_;
    if (caret - scrollX > width - 1)
        scrollX = caret - width + 1;
    else if (caret < scrollX)
        scrollX = caret;
    scrollX = std::clamp(scrollX, 0.0, std::max(0.0, textWidth + 1 - width));
    if (scrollX != scrollX_) {
        scrollX_ = scrollX;
        setNeedsDisplay();
    }
}

double TextView::textContainerWidth() const
{
    return std::max(0.0, bounds().width() - 2 * inset_.width);
}

void TextView::relayout()
{
    const double width = textContainerWidth();
    if (width != document_->laidOutWidth) {
        document_->laidOutWidth = width;
        document_->document.setTextWidth(singleLine_ ? -1 : width * scale);
    }
}

void TextView::layoutDidChange()
{
    relayout();
    invalidateIntrinsicContentSize();
}

void TextView::resizeSubviews(Size oldSize)
{
    View::resizeSubviews(oldSize);
    relayout();
}

Rect TextView::toView(double x, double y, double width, double height) const
{
    const Point origin = textContainerOrigin();
    return { origin.x + x / scale, origin.y + y / scale, width / scale, height / scale };
}

namespace {

// Where a position of the text (with the composition counted in, see
// markedRange) lies in the document: its block and its place in the
// block's layout.
struct LayoutPlace {
    QTextBlock block;
    int inLayout;
};

} // namespace

std::vector<Rect> TextView::rectsForRange(TextRange range) const
{
    const_cast<TextView*>(this)->relayout();
    QTextDocument& document = document_->document;
    QAbstractTextDocumentLayout& layout = document_->layout();
    const std::size_t caret = std::min(anchor_, position_);
    const std::size_t marked = marked_.size();
    const std::size_t displayed = length() + marked;
    const std::size_t start = std::min(range.location, displayed);
    const std::size_t end = std::min(range.end(), displayed);
    auto place = [&](std::size_t position) {
        std::size_t inDocument = position;
        int extra = 0;
        if (marked > 0 && position > caret) {
            if (position < caret + marked) {
                inDocument = caret;
                extra = static_cast<int>(position - caret);
            } else {
                inDocument = position - marked;
            }
        }
        QTextBlock block = document.findBlock(static_cast<int>(inDocument));
        if (!block.isValid())
            block = document.lastBlock();
        if (marked > 0 && position >= caret + marked && block.blockNumber() == document_->preeditBlock)
            extra = static_cast<int>(marked);
        return LayoutPlace { block, static_cast<int>(inDocument) - block.position() + extra };
    };
    std::vector<Rect> rects;
    const LayoutPlace first = place(start);
    const LayoutPlace last = place(end);
    const double containerWidth = textContainerWidth() * scale;
    for (QTextBlock block = first.block; block.isValid(); block = block.next()) {
        const QRectF blockRect = layout.blockBoundingRect(block);
        const QTextLayout* textLayout = block.layout();
        const int from = block == first.block ? first.inLayout : 0;
        const bool endsHere = block == last.block;
        const int to = endsHere ? last.inLayout : std::numeric_limits<int>::max();
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const bool lastLine = i == textLayout->lineCount() - 1;
            // A position where a line wraps belongs to the next line.
            if (lineEnd < from || (lineEnd == from && !lastLine))
                continue;
            if (lineStart > to || (lineStart == to && from < to && lineStart > from))
                break;
            const double x1 = line.cursorToX(std::max(from, lineStart));
            const double x2 = to > lineEnd ? std::max(containerWidth, line.naturalTextWidth())
                                           : line.cursorToX(std::min(to, lineEnd));
            rects.push_back(toView(blockRect.x() + x1, blockRect.y() + line.y(), std::max(0.0, x2 - x1), line.height()));
            if (from == to)
                return rects;
        }
        if (endsHere)
            break;
    }
    return rects;
}

Rect TextView::firstRect(TextRange range, TextRange* actualRange) const
{
    const auto rects = rectsForRange(range);
    if (rects.empty()) {
        if (actualRange)
            *actualRange = { std::min(range.location, length()), 0 };
        return Rect(textContainerOrigin(), Size(0, font_.lineHeight()));
    }
    if (actualRange) {
        // The first line ends where the next line fragment begins.
        const std::size_t start = std::min(range.location, length());
        std::size_t end = std::min(range.end(), length());
        const Rect first = rects.front();
        for (std::size_t index = start; index < end; ++index) {
            if (lineFragmentRect(index + 1).minY() > first.minY() && index + 1 < end) {
                end = index + 1;
                break;
            }
        }
        *actualRange = { start, end - start };
    }
    return rects.front();
}

Rect TextView::caretRect() const
{
    const std::size_t at = hasMarkedText() ? std::min(anchor_, position_) + markedCursor_ : position_;
    Rect rect = firstRect({ at, 0 });
    rect.size.width = 1;
    return rect;
}

Rect TextView::lineFragmentRect(std::size_t index) const
{
    const_cast<TextView*>(this)->relayout();
    QTextDocument& document = document_->document;
    const std::size_t inDocument = std::min(index, length());
    QTextBlock block = document.findBlock(static_cast<int>(inDocument));
    if (!block.isValid())
        block = document.lastBlock();
    const QRectF blockRect = document_->layout().blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    QTextLine line = layout->lineForTextPosition(static_cast<int>(inDocument) - block.position());
    if (!line.isValid() && layout->lineCount() > 0)
        line = layout->lineAt(layout->lineCount() - 1);
    const double width = std::max(textContainerWidth() * scale, line.isValid() ? line.naturalTextWidth() : 0.0);
    if (!line.isValid())
        return toView(0, blockRect.y(), width, font_.lineHeight() * scale);
    return toView(0, blockRect.y() + line.y(), width, line.height());
}

std::vector<Rect> TextView::lineFragmentRects() const
{
    const_cast<TextView*>(this)->relayout();
    std::vector<Rect> rects;
    QAbstractTextDocumentLayout& layout = document_->layout();
    const double width = textContainerWidth() * scale;
    for (QTextBlock block = document_->document.begin(); block.isValid(); block = block.next()) {
        const QRectF blockRect = layout.blockBoundingRect(block);
        const QTextLayout* textLayout = block.layout();
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            rects.push_back(toView(0, blockRect.y() + line.y(), std::max(width, line.naturalTextWidth()), line.height()));
        }
    }
    return rects;
}

double TextView::usedHeight() const
{
    const_cast<TextView*>(this)->relayout();
    return document_->layout().documentSize().height() / scale + 2 * inset_.height;
}

std::size_t TextView::characterIndex(Point point) const
{
    const_cast<TextView*>(this)->relayout();
    const Point origin = textContainerOrigin();
    QAbstractTextDocumentLayout& layout = document_->layout();
    const QPointF at((point.x - origin.x) * scale, (point.y - origin.y) * scale);
    const double height = layout.documentSize().height();
    if (at.y() < 0)
        return 0;
    if (at.y() >= height)
        return length();
    const int hit = layout.hitTest(at, Qt::FuzzyHit);
    return hit < 0 ? length() : std::min(static_cast<std::size_t>(hit), length());
}

void TextView::scrollRangeToVisible(TextRange range)
{
    if (!scrollHandler_)
        return;
    const auto rects = rectsForRange(range);
    if (rects.empty())
        return;
    Rect united = rects.front();
    for (const Rect& rect : rects)
        united = united.united(rect);
    scrollHandler_(united);
}

void TextView::autoscrollTo(Point pointInView)
{
    if (!scrollHandler_)
        return;
    const Rect visible = visibleRect();
    if (visible.contains(pointInView))
        return;
    const double line = font_.lineHeight();
    scrollHandler_(Rect(pointInView.x - 1, pointInView.y - line / 2, 2, line));
}

// Drawing --------------------------------------------------------------------

void TextView::setBackgroundDrawer(BackgroundDrawer drawer)
{
    backgroundDrawer_ = std::move(drawer);
    setNeedsDisplay();
}

void TextView::addTemporaryBackground(TextRange range, const Color& color)
{
    temporary_.push_back({ range, color });
    for (const Rect& rect : rectsForRange(range))
        setNeedsDisplay(rect);
}

void TextView::removeTemporaryBackgrounds()
{
    for (const Temporary& temporary : temporary_)
        for (const Rect& rect : rectsForRange(temporary.range))
            setNeedsDisplay(rect);
    temporary_.clear();
}

void TextView::draw(const Rect& dirty, GraphicsContext& context)
{
    relayout();
    if (backgroundColor_) {
        context.setFillColor(*backgroundColor_);
        context.fillRect(dirty);
    }
    if (backgroundDrawer_)
        backgroundDrawer_(context, dirty);
    QPainter& painter = context.painter();
    // Only the characters of the lines in the dirty rectangle: a long
    // selection is not walked line by line for each small redraw.
    const std::size_t firstShown = characterIndex({ -1e9, dirty.minY() });
    const std::size_t lastShown = std::max(firstShown, characterIndex({ 1e9, dirty.maxY() }));
    const auto shown = [&](TextRange range) -> std::optional<TextRange> {
        if (hasMarkedText())
            return range;
        const std::size_t start = std::max(range.location, firstShown);
        // The line's end included: a range past it runs on to the right edge.
        const std::size_t end = std::min(range.end(), lastShown + 1);
        if (end < start || (end == start && range.length > 0))
            return std::nullopt;
        return TextRange { start, end - start };
    };
    auto fillRange = [&](TextRange range, const QColor& color) {
        if (const auto part = shown(range))
            for (const Rect& rect : rectsForRange(*part))
                if (rect.intersects(dirty))
                    painter.fillRect(toQt(rect), color);
    };
    for (const Temporary& temporary : temporary_)
        fillRange(temporary.range, toQt(temporary.color.resolved()));
    const TextRange selected = selectedRange();
    if (selected.length > 0 && isSelectable() && !hasMarkedText()) {
        // A window that is not on screen (drawn offscreen) has no key
        // status to lose; one that is and is not key shows the selection
        // in grey, as a view without the focus does.
        const bool emphasized = focused_ && (!window() || window()->isKeyWindow() || !window()->isVisible());
        fillRange(selected,
            toQt((emphasized ? selectedTextBackgroundColor() : unemphasizedSelectedTextBackgroundColor()).resolved()));
    }

    painter.save();
    if (singleLine_)
        painter.setClipRect(toQt(Rect(inset_.width, 0, textContainerWidth(), bounds().height())), Qt::IntersectClip);
    const Point origin = textContainerOrigin();
    painter.translate(origin.x, origin.y);
    painter.scale(1 / scale, 1 / scale);
    QAbstractTextDocumentLayout::PaintContext paint;
    paint.palette.setColor(QPalette::Text, toQt(textColor_.resolved()));
    paint.clip = QRectF((dirty.minX() - origin.x) * scale, (dirty.minY() - origin.y) * scale, dirty.width() * scale,
        dirty.height() * scale);
    painter.setClipRect(paint.clip, Qt::IntersectClip);
    document_->layout().draw(&painter, paint);
    painter.restore();

    if (focused_ && editable_ && caretOn_ && selected.length == 0) {
        // On whole device pixels: a caret across two pixels looks blurred.
        const double pixels = context.backingScale();
        Rect caret = caretRect();
        caret.origin.x = std::round(caret.origin.x * pixels) / pixels;
        if (caret.intersects(dirty))
            painter.fillRect(toQt(caret), toQt(insertionPointColor_.resolved()));
    }
}

// Focus and the caret ----------------------------------------------------------

bool TextView::isFirstResponder() const
{
    return focused_;
}

bool TextView::becomeFirstResponder()
{
    focused_ = true;
    restartBlink();
    setNeedsDisplay();
    return true;
}

bool TextView::resignFirstResponder()
{
    if (hasMarkedText())
        unmarkText();
    focused_ = false;
    stopBlink();
    setNeedsDisplay();
    return true;
}

void TextView::setMainQueue(MainQueue* queue)
{
    queue_ = queue;
    restartBlink();
}

void TextView::stopBlink()
{
    blinkTimer_.reset();
    if (caretOn_) {
        caretOn_ = false;
        setNeedsDisplay(caretRect().insetBy(-1, 0));
    }
}

void TextView::restartBlink()
{
    revealCaretInLine();
    blinkTimer_.reset();
    if (!focused_ || !editable_) {
        caretOn_ = false;
        return;
    }
    caretOn_ = true;
    setNeedsDisplay(caretRect().insetBy(-1, 0));
    if (!queue_ || selectedRange().length > 0)
        return;
    blinkTimer_ = std::make_unique<Timer>(*queue_,
        std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(caretBlinkInterval)),
        Timer::Repeats::Yes, [this] {
            caretOn_ = !caretOn_;
            setNeedsDisplay(caretRect().insetBy(-1, 0));
        });
}

// Events -----------------------------------------------------------------------

void TextView::mouseDown(const Event& event)
{
    if (!isSelectable()) {
        View::mouseDown(event);
        return;
    }
    if (window() && !focused_)
        window()->makeFirstResponder(this);
    if (hasMarkedText())
        unmarkText();
    const std::size_t index = characterIndex(convert(event.locationInWindow(), nullptr));
    dragGranularity_ = std::clamp(event.clickCount(), 1, 3);
    goalX_.reset();
    if (dragGranularity_ == 1 && event.modifierFlags().contains(ModifierFlags::shift)) {
        dragAnchor_ = anchor_;
        select(anchor_, index);
        return;
    }
    dragAnchor_ = index;
    mouseDragged(event);
}

void TextView::mouseDragged(const Event& event)
{
    if (!dragAnchor_)
        return;
    const Point point = convert(event.locationInWindow(), nullptr);
    const std::size_t index = characterIndex(point);
    const std::size_t anchor = *dragAnchor_;
    if (dragGranularity_ == 1) {
        select(anchor, index);
    } else {
        QTextCursor cursor(&document_->document);
        auto unit = [&](std::size_t at) {
            cursor.setPosition(static_cast<int>(at));
            if (dragGranularity_ == 2) {
                cursor.select(QTextCursor::WordUnderCursor);
            } else {
                cursor.movePosition(QTextCursor::StartOfBlock);
                cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                // A line selected by a triple click takes its newline too.
                if (cursor.position() < static_cast<int>(length()))
                    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            }
            return std::pair<std::size_t, std::size_t>(cursor.selectionStart(), cursor.selectionEnd());
        };
        const auto [anchorStart, anchorEnd] = unit(anchor);
        const auto [start, end] = unit(index);
        if (index < anchor)
            select(anchorEnd, std::min(start, anchorStart));
        else
            select(anchorStart, std::max(end, anchorEnd));
    }
    if (event.type() == EventType::LeftMouseDragged)
        autoscrollTo(point);
}

void TextView::mouseUp(const Event& event)
{
    static_cast<void>(event);
    dragAnchor_.reset();
}

void TextView::keyDown(const Event& event)
{
    const ModifierFlags flags = event.modifierFlags();
    const bool shift = flags.contains(ModifierFlags::shift);
    const bool command = flags.contains(ModifierFlags::command);
    const bool other = flags.contains(ModifierFlags::control) || flags.contains(ModifierFlags::option);
    auto run = [&](std::string_view name) {
        if (!doCommand(name))
            View::keyDown(event);
    };
    if (!other) {
        for (const KeyBinding& binding : keyBindings) {
            if (binding.keyCode == event.keyCode() && binding.shift == shift && binding.command == command) {
                run(binding.name);
                return;
            }
        }
        if (command && event.charactersIgnoringModifiers().size() == 1) {
            const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(event.charactersIgnoringModifiers()[0])));
            for (const LetterBinding& binding : letterBindings) {
                if (binding.letter == letter && binding.shift == shift) {
                    run(binding.name);
                    return;
                }
            }
        }
    }
    const std::string& characters = event.characters();
    const bool printable = !characters.empty() && static_cast<unsigned char>(characters[0]) >= 0x20
        && characters[0] != 0x7f;
    if (!command && !flags.contains(ModifierFlags::control) && printable && editable_) {
        insertText(characters);
        return;
    }
    View::keyDown(event);
}

} // namespace quix::app
