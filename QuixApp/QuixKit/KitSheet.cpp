#include "QuixKit/KitSheet.h"

#include "QuixKit/Metrics.h"
#include "QuixKit/Palette.h"
#include "QuixKit/ReducedMotion.h"
#include "QuixKit/SymbolView.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Transaction.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quix::app::QuixKit {

namespace {

constexpr double badgeGap = spaceM;
constexpr double actionGap = spaceM;
// The subtitle wraps this much short of the title's room.
constexpr double subtitleShortfall = spaceM + 8;
// The subtitle field moves this far to the leading side (and is twice as
// much wider) so its glyphs line up with the title's.
constexpr double subtitleShift = 2;
constexpr double footInsetX = spaceXL;
constexpr double footInsetY = spaceM;
constexpr double hairlineWidth = 1;

Font titleFont() { return Font::systemFont(17, FontWeight::Semibold); }
Font subtitleFont() { return Font::systemFont(11.5); }

// Rounds to the nearest device pixel, halves away from zero.
double pixelRounded(double value, double scale)
{
    return std::round(value * scale) / scale;
}

// The view's height at `width`: its own answer, its intrinsic height, or
// its fitting height.
double heightAt(const View& view, double width)
{
    return fittingHeight(view, width);
}

} // namespace

Sheet::Sheet(std::string title, std::optional<std::string> subtitle, std::optional<std::string> symbol,
    bool windowChrome, std::shared_ptr<View> content, std::vector<std::shared_ptr<View>> actions,
    std::shared_ptr<View> footer)
    : View(Rect {})
    , title_(std::move(title))
    , subtitle_(std::move(subtitle))
    , symbol_(std::move(symbol))
    , windowChrome_(windowChrome)
    , content_(std::move(content))
    , actions_(std::move(actions))
    , footer_(std::move(footer))
    , header_(std::make_shared<Box::ClipView>(Rect {}))
    , body_(std::make_shared<Box::ClipView>(Rect {}))
    , foot_(std::make_shared<Box::ClipView>(Rect {}))
    , topLine_(std::make_shared<Layer>())
    , bottomLine_(std::make_shared<Layer>())
{
    titleView_ = std::make_shared<TextLine>(titleLine());
    if (subtitle_)
        subtitleView_ = std::make_shared<SelectableText>(*subtitle_, subtitleFont(), secondaryInk());
    if (symbol_)
        badge_ = std::make_shared<IconBadge>(*symbol_, QuixTone::accent, badgeSize, false);

    setWantsLayer(true);
    for (const auto& holder : { header_, body_, foot_ }) {
        holder->setWantsLayer(true);
        addSubview(holder);
    }
    if (badge_)
        header_->addSubview(badge_);
    header_->addSubview(titleView_);
    if (subtitleView_)
        header_->addSubview(subtitleView_);
    for (const std::shared_ptr<View>& action : actions_)
        header_->addSubview(action);
    body_->addSubview(content_);
    if (footer_)
        foot_->addSubview(footer_);
    else
        foot_->setHidden(true);
    layer()->addSublayer(topLine_);
    layer()->addSublayer(bottomLine_);
    bottomLine_->setHidden(!footer_);
    updateColors();
}

Line Sheet::titleLine() const
{
    return Line { title_, titleFont(), ink() };
}

double Sheet::leading() const
{
    return windowChrome_ ? chromeInset : spaceXL;
}

double Sheet::top() const
{
    return windowChrome_ ? spaceM : spaceL;
}

double Sheet::contentWidth() const
{
    if (bounds().width() > 0)
        return bounds().width();
    if (width)
        return *width;
    return std::max(minWidth.value_or(0), content_->fittingSize().width);
}

double Sheet::titleWidth(double w) const
{
    double room = w - leading() - spaceXL;
    if (badge_)
        room -= badgeSize + badgeGap;
    for (const std::shared_ptr<View>& action : actions_)
        room -= action->fittingSize().width + actionGap;
    return std::max(room - subtitleShortfall, 0.0);
}

double Sheet::subtitleHeight(double w) const
{
    if (!subtitleView_)
        return 0;
    return std::min(subtitleView_->heightForWidth(w), subtitleLines * Line::lineHeight(subtitleFont()));
}

double Sheet::headerHeight() const
{
    double text = Line::lineHeight(titleFont());
    if (subtitleView_)
        text += subtitleHeight(titleWidth(contentWidth())) + titleSubtitleGap;
    const double block = badge_ ? std::max(text, badgeSize) : text;
    double tallestAction = 0;
    for (const std::shared_ptr<View>& action : actions_)
        tallestAction = std::max(tallestAction, action->fittingSize().height);
    return std::max(block, tallestAction) + top() + spaceL;
}

double Sheet::footHeight() const
{
    if (!footer_)
        return 0;
    return heightAt(*footer_, std::max(contentWidth() - 2 * footInsetX, 0.0)) + 2 * footInsetY + hairlineWidth;
}

Size Sheet::fittingSize() const
{
    const Size content = content_->fittingSize();
    const double w = width ? *width : std::max(minWidth.value_or(0), content.width);
    const double h = height ? *height
                            : std::max(minHeight.value_or(0), headerHeight() + hairlineWidth + content.height + footHeight());
    return { w, h };
}

void Sheet::cancel()
{
    if (windowChrome_ || cancelDisabled)
        return;
    if (onCancel)
        onCancel();
    else if (dismiss)
        dismiss();
}

bool Sheet::performKeyEquivalent(const Event& event)
{
    if (windowChrome_ || event.keyCode() != escapeKeyCode
        || event.modifierFlags().intersection(ModifierFlags::deviceIndependentFlagsMask).rawValue != 0)
        return false;
    cancel();
    return true;
}

void Sheet::keyDown(const Event& event)
{
    if (!performKeyEquivalent(event))
        View::keyDown(event);
}

bool Sheet::performAction(std::string_view action, Responder* sender)
{
    if (action == "cancelOperation:") {
        cancel();
        return true;
    }
    return View::performAction(action, sender);
}

void Sheet::layout()
{
    View::layout();
    const double w = bounds().width();
    const double h = bounds().height();
    const double scale = backingScale(*this);
    const double hh = headerHeight();
    header_->setFrame({ 0, 0, w, hh });

    const double inner = hh - top() - spaceL;
    double x = leading();
    if (badge_) {
        badge_->setFrame({ x, top() + (inner - badgeSize) / 2, badgeSize, badgeSize });
        x += badgeSize + badgeGap;
    }
    double right = w - spaceXL;
    for (auto action = actions_.rbegin(); action != actions_.rend(); ++action) {
        const Size s = (*action)->fittingSize();
        (*action)->setFrame({ right - s.width, top() + pixelRounded((inner - s.height) / 2, scale), s.width, s.height });
        right -= s.width + actionGap;
    }

    const double m = titleWidth(w);
    const double lineHeight = Line::lineHeight(titleFont());
    const double text = lineHeight + (subtitleView_ ? subtitleHeight(m) + titleSubtitleGap : 0);
    const double y = top() + pixelRounded((inner - text) / 2, scale);
    const double titleScale = backingScale(*titleView_);
    const double natural = std::ceil(titleLine().width() * titleScale) / titleScale;
    titleView_->setFrame({ x, y, std::min(right - x, natural), lineHeight });
    if (subtitleView_) {
        subtitleView_->setFrame({ x - subtitleShift, y + lineHeight + titleSubtitleGap, m + 2 * subtitleShift,
            subtitleHeight(m) });
    }

    const double fh = footHeight();
    body_->setFrame({ 0, hh + hairlineWidth, w, std::max(h - hh - hairlineWidth - fh, 0.0) });
    content_->setFrame(body_->bounds());
    if (footer_) {
        foot_->setFrame({ 0, h - fh + hairlineWidth, w, fh - hairlineWidth });
        const Rect r { footInsetX, footInsetY, foot_->bounds().width() - 2 * footInsetX,
            foot_->bounds().height() - 2 * footInsetY };
        const double intrinsic = footer_->intrinsicContentSize().width;
        if (intrinsic != noIntrinsicMetric && intrinsic < r.width())
            footer_->setFrame({ pixelRounded(r.midX() - intrinsic / 2, scale), r.minY(), intrinsic, r.height() });
        else
            footer_->setFrame(r);
    }

    Transaction::Settings still;
    still.disableActions = true;
    Transaction::perform(still, [&] {
        topLine_->setFrame({ 0, hh, w, hairlineWidth });
        bottomLine_->setFrame({ 0, h - fh, w, hairlineWidth });
    });
    updateColors();
}

void Sheet::updateColors()
{
    const Appearance appearance = effectiveAppearance();
    const auto resolved = [&](const Color& color) {
        const ColorComponents c = color.resolved(appearance);
        return Color::srgb(c.red, c.green, c.blue, c.alpha);
    };
    if (Layer* own = layer())
        own->setBackgroundColor(resolved(windowBackground()));
    if (Layer* layer = header_->layer())
        layer->setBackgroundColor(resolved(windowBackground()));
    if (Layer* layer = foot_->layer())
        layer->setBackgroundColor(resolved(windowBackground()));
    if (Layer* layer = body_->layer())
        layer->setBackgroundColor(resolved(surface()));
    topLine_->setBackgroundColor(resolved(hairline()));
    bottomLine_->setBackgroundColor(resolved(hairline()));
}

void Sheet::updateLayer()
{
    updateColors();
}

void Sheet::viewDidChangeEffectiveAppearance()
{
    View::viewDidChangeEffectiveAppearance();
    updateColors();
}

void Sheet::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    animateBadge();
}

void Sheet::animateBadge()
{
    if (!window() || !badge_ || !badge_->layer() || reducesMotion(*this))
        return;
    const double begin = mediaTime() + 0.08;
    SpringAnimation pop("transform.scale");
    pop.mass = 1;
    pop.stiffness = 341.50880280586006;
    pop.damping = 28.828732585882804;
    pop.duration = pop.settlingDuration();
    pop.fromValue = 0.6;
    pop.toValue = 1.0;
    pop.beginTime = begin;
    pop.fillMode = FillMode::Backwards;
    badge_->layer()->addAnimation(pop, "pop");
    BasicAnimation fade("opacity");
    fade.fromValue = 0.0;
    fade.toValue = 1.0;
    fade.duration = 0.14;
    fade.beginTime = begin;
    fade.fillMode = FillMode::Backwards;
    badge_->layer()->addAnimation(fade, "fade");
}

} // namespace quix::app::QuixKit
