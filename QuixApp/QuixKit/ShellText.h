#pragma once

// The shell kit's static text: styled runs (each its own colour and, when
// it asks, its own weight of the one font), word-wrapped like every kit
// text, at most `maximumLines` lines with "…" ending the last one shown,
// optionally centred. It takes no clicks and cannot be selected.
//
// It keeps no measuring cache of its own: wrapping and font metrics are
// cached by the kit. Every change that can alter its size tells the size
// chain, so enclosing stacks measure again.
//
// Also here: the width a kit line takes once truncated to a width, which
// the shell stack uses to shrink one-line texts, and cutting a plain text
// to a number of wrapped lines.
//
// Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/Line.h"

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/View.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

// A view that may take less width than a container offers it.
class ShellCutting {
public:
    // The width the view really takes when offered `width`; never more.
    [[nodiscard]] virtual double cutWidth(double width) const = 0;

protected:
    ~ShellCutting() = default;
};

class ShellText : public View, public WidthSizing, public ShellCutting {
public:
    static constexpr int noLineLimit = std::numeric_limits<int>::max();

    struct Run {
        std::string text;
        Color color;
        // The view's font at this weight; none keeps the font as it is.
        std::optional<FontWeight> weight {};

        friend bool operator==(const Run&, const Run&) = default;
    };

    ShellText(std::string text, Font font, Color color, int maximumLines);
    ShellText(std::vector<Run> runs, Font font, int maximumLines);

    [[nodiscard]] const std::vector<Run>& runs() const { return runs_; }
    // Only runs that differ from the current ones change anything.
    void setRuns(std::vector<Run> runs);
    void setText(std::string text, Color color);
    // The runs' texts joined.
    [[nodiscard]] std::string text() const;
    [[nodiscard]] const Font& font() const { return font_; }
    [[nodiscard]] int maximumLines() const { return maximumLines_; }
    void setMaximumLines(int lines);
    [[nodiscard]] TruncationType truncation() const { return truncation_; }
    // Redraws at every assignment.
    void setTruncation(TruncationType truncation);
    [[nodiscard]] bool isCentred() const { return centred_; }
    void setCentred(bool centred);
    [[nodiscard]] double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double spacing);
    // Read at the next measurement.
    bool hugsLines { false };

    [[nodiscard]] AttributedString attributedText() const;
    [[nodiscard]] int lineCount(double width) const;
    [[nodiscard]] double naturalWidth() const;
    // With `hugsLines`, a wrapped text ends at its widest line.
    [[nodiscard]] double cutWidth(double width) const override;

    [[nodiscard]] double heightForWidth(double width) const override;
    [[nodiscard]] Size intrinsicContentSize() const override;
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] View* hitTest(Point) override { return nullptr; }
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    void refresh();
    [[nodiscard]] Font fontWithWeight(FontWeight weight) const;

    std::vector<Run> runs_;
    Font font_;
    int maximumLines_ { 1 };
    TruncationType truncation_ { TruncationType::End };
    bool centred_ { false };
    double lineSpacing_ { 0 };
};

// The width `line` takes once truncated to `width` with "…", on device
// pixels at `scale`; 0 when nothing can be shown.
[[nodiscard]] double truncatedLineWidth(const Line& line, TruncationType mode, double width, double scale);

// The text cut to `maximumLines` wrapped lines at `width`, its last line the
// longest start of that line that fits with "…"; the text itself when it
// has no more lines (or the limit is not positive).
[[nodiscard]] std::string cutText(const std::string& text, const Font& font, int maximumLines, double width,
    double scale);

} // namespace quix::app::QuixKit
