#pragma once

// A plain-text, monospaced, undoable editor in a borderless scroll view,
// for literal configuration (JSON, headers, instructions). Lines wrap at the
// visible width. Every edit by the user is reported with the whole text;
// text set by the owner is not reported, and never replaces what an input
// method is composing. What the user types stays as typed: no quote, dash or
// spelling substitution.

#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextView.h"

#include <functional>
#include <memory>
#include <string>

namespace quix::app {

class CodeEditorView : public ScrollView, private TextViewDelegate {
public:
    explicit CodeEditorView(std::string accessibilityLabel);

    [[nodiscard]] TextView& editor() const { return *editor_; }
    // Called with the whole text after each edit by the user.
    std::function<void(const std::string& text)> onChange;

    // Shows `text` unless it is shown already or the user is composing.
    void setText(const std::string& text);

    void layout() override;

private:
    void textDidChange(TextView& textView) override;

    std::shared_ptr<TextView> editor_;
};

} // namespace quix::app
