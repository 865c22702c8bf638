#include "QuixKit/CodeEditorView.h"

#include "Platform/UI/Accessibility.h"
#include "Platform/UI/ClipView.h"
#include "Platform/UI/Font.h"

#include <algorithm>

namespace quix::app {

namespace {

constexpr double editorFontSize = 12;
constexpr double editorInset = 8;

} // namespace

CodeEditorView::CodeEditorView(std::string accessibilityLabel)
    : ScrollView(Rect {})
    , editor_(std::make_shared<TextView>(Rect {}))
{
    setHasVerticalScroller(true);
    setAutohidesScrollers(true);
    editor_->setEditable(true);
    editor_->setAllowsUndo(true);
    editor_->setBackgroundColor(std::nullopt);
    editor_->setTextContainerInset({ editorInset, editorInset });
    editor_->setFont(Font::monospacedSystemFont(editorFontSize));
    editor_->setAutoresizingMask(AutoresizingMask::width);
    editor_->setDelegate(this);
    AccessibilityProperties& a11y = editor_->accessibility();
    a11y.role = AccessibilityRole::TextArea;
    a11y.label = std::move(accessibilityLabel);
    setDocumentView(editor_);
}

void CodeEditorView::setText(const std::string& text)
{
    if (editor_->hasMarkedText() || editor_->string() == text)
        return;
    editor_->setString(text);
    setNeedsLayout(true);
}

void CodeEditorView::layout()
{
    ScrollView::layout();
    // As wide as the visible area, so lines wrap there; as tall as the text
    // and never shorter than the visible area.
    const Rect visible = contentView().bounds();
    const double height = std::max(visible.height(), editor_->usedHeight());
    if (editor_->frame().size != Size { visible.width(), height })
        editor_->setFrameSize({ visible.width(), height });
}

void CodeEditorView::textDidChange(TextView& textView)
{
    setNeedsLayout(true);
    if (onChange) {
        auto tell = onChange;
        tell(textView.string());
    }
}

} // namespace quix::app
