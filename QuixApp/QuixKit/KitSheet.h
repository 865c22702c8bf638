#pragma once

// The common frame of the application's modal sheets: a header with an
// optional symbol badge, a title, an optional subtitle and the caller's
// action views on the trailing side; a body holding the caller's content;
// and an optional foot holding the caller's footer (usually Cancel and the
// confirm button). It sizes itself from its parts, paints the sheet colours
// and the hairlines between the parts, pops the badge in when it enters a
// window, and turns Escape and the cancel command into the caller's cancel
// callback.
//
// A sheet that is a whole window's content under a transparent title bar
// (`windowChrome`) keeps its header's leading 78 points free for the
// window's buttons and cannot be cancelled from the keyboard: the window
// closes it.
//
// Owners set the size overrides and callbacks after creation; layout and
// colours are worked out afresh at every pass. Main thread only.

#include "QuixKit/Box.h"
#include "QuixKit/IconBadge.h"
#include "QuixKit/TextLine.h"
#include "QuixKit/Wrap.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app::QuixKit {

class Sheet : public View {
public:
    static constexpr double chromeInset = 78;
    static constexpr double badgeSize = 30;
    static constexpr double titleSubtitleGap = 3;
    static constexpr int subtitleLines = 2;
    static constexpr std::uint16_t escapeKeyCode = 53;

    Sheet(std::string title, std::optional<std::string> subtitle, std::optional<std::string> symbol,
        bool windowChrome, std::shared_ptr<View> content, std::vector<std::shared_ptr<View>> actions,
        std::shared_ptr<View> footer);

    bool cancelDisabled { false };
    std::function<void()> onCancel;
    std::function<void()> dismiss;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> minWidth;
    std::optional<double> minHeight;

    [[nodiscard]] bool hasWindowChrome() const { return windowChrome_; }
    [[nodiscard]] Box::ClipView& header() const { return *header_; }
    [[nodiscard]] Box::ClipView& body() const { return *body_; }
    [[nodiscard]] Box::ClipView& foot() const { return *foot_; }
    [[nodiscard]] TextLine& titleView() const { return *titleView_; }
    [[nodiscard]] SelectableText* subtitleView() const { return subtitleView_.get(); }
    [[nodiscard]] IconBadge* badge() const { return badge_.get(); }
    [[nodiscard]] Layer& topLine() const { return *topLine_; }
    [[nodiscard]] Layer& bottomLine() const { return *bottomLine_; }

    [[nodiscard]] double contentWidth() const;
    // The subtitle's wrap width: the title's room less the badge, the
    // actions and 20 points.
    [[nodiscard]] double titleWidth(double width) const;
    // At most two lines.
    [[nodiscard]] double subtitleHeight(double width) const;
    [[nodiscard]] double headerHeight() const;
    [[nodiscard]] double footHeight() const;

    // The sheet's natural size: a set width or height is used as it is.
    [[nodiscard]] Size fittingSize() const override;
    [[nodiscard]] Size intrinsicContentSize() const override { return fittingSize(); }

    // Calls `onCancel`, else `dismiss`; nothing for a chrome sheet or while
    // cancelling is disabled.
    void cancel();
    // Escape without modifiers cancels and is taken even when nothing ran.
    bool performKeyEquivalent(const Event& event);
    void keyDown(const Event& event) override;
    bool performAction(std::string_view action, Responder* sender) override;

    [[nodiscard]] bool isFlipped() const override { return true; }
    void layout() override;
    [[nodiscard]] bool wantsUpdateLayer() const override { return true; }
    void updateLayer() override;
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;

private:
    [[nodiscard]] double leading() const;
    [[nodiscard]] double top() const;
    [[nodiscard]] Line titleLine() const;
    void updateColors();
    void animateBadge();

    std::string title_;
    std::optional<std::string> subtitle_;
    std::optional<std::string> symbol_;
    bool windowChrome_ { false };
    std::shared_ptr<View> content_;
    std::vector<std::shared_ptr<View>> actions_;
    std::shared_ptr<View> footer_;
    std::shared_ptr<Box::ClipView> header_;
    std::shared_ptr<Box::ClipView> body_;
    std::shared_ptr<Box::ClipView> foot_;
    std::shared_ptr<TextLine> titleView_;
    std::shared_ptr<SelectableText> subtitleView_;
    std::shared_ptr<IconBadge> badge_;
    std::shared_ptr<Layer> topLine_;
    std::shared_ptr<Layer> bottomLine_;
};

} // namespace quix::app::QuixKit
