#include "Shell/KitGallery.h"

#include "QuixKit/BackToBottomPill.h"
#include "QuixKit/Badge.h"
#include "QuixKit/Box.h"
#include "QuixKit/Buttons.h"
#include "QuixKit/Checkbox.h"
#include "QuixKit/Chip.h"
#include "QuixKit/Dropdown.h"
#include "QuixKit/Fields.h"
#include "QuixKit/FillView.h"
#include "QuixKit/Figures.h"
#include "QuixKit/LegendRow.h"
#include "QuixKit/Palette.h"
#include "QuixKit/ProgressBar.h"
#include "QuixKit/Ring.h"
#include "QuixKit/SegmentedBar.h"
#include "QuixKit/SettingsCard.h"
#include "QuixKit/SettingsGroup.h"
#include "QuixKit/ShimmerText.h"
#include "QuixKit/ShareBar.h"
#include "QuixKit/SpinnerView.h"
#include "QuixKit/Stepper.h"
#include "QuixKit/Switch.h"
#include "QuixKit/Tabs.h"
#include "QuixKit/TextRows.h"

#include "Platform/UI/Window.h"

#include <algorithm>

namespace quix::app::shell {

namespace {

std::vector<KitGallerySample> makeSamples()
{
    using namespace QuixKit;
    using Style = QuixKit::Button::Style;
    std::vector<KitGallerySample> samples;
    const auto add = [&](std::string name, std::shared_ptr<View> view, std::optional<Size> size = std::nullopt) {
        samples.push_back({ std::move(name), std::move(view), size });
    };

    add("button.primary", std::make_shared<QuixKit::Button>("Send", Style::primary));
    add("button.secondary", std::make_shared<QuixKit::Button>("Cancel", Style::secondary, false, "xmark"));
    add("button.ghost", std::make_shared<QuixKit::Button>("Details", Style::ghost, true));
    add("button.danger", std::make_shared<QuixKit::Button>("Delete Chat", Style::danger));
    add("switch.on", std::make_shared<QuixKit::Switch>(true, "Sounds"));
    add("switch.off", std::make_shared<QuixKit::Switch>(false, "Notifications", QuixKit::Switch::ControlSize::small));
    add("checkbox.on", std::make_shared<Checkbox>(true, "Include archived chats"));
    add("checkbox.off", std::make_shared<Checkbox>(false, "Show hidden files"));
    add("badge.neutral", std::make_shared<Badge>("Draft", QuixTone::neutral));
    add("badge.success", std::make_shared<Badge>("Done", QuixTone::success, "checkmark"));
    add("badge.running", std::make_shared<Badge>("Running", QuixTone::accent, std::nullopt, false, true));
    add("chip", std::make_shared<Chip>("main.cpp", "doc", std::nullopt, [] { }, [] { }));
    add("tabs",
        Tabs<std::string>::make("chat", { { "chat", "Chat" }, { "changes", "Changes" }, { "files", "Files" } }));
    add("progress", std::make_shared<ProgressBar>(3, 8), Size { KitGalleryPane::columnWidth, 6 });
    add("stepper", Stepper::make("days", "days", 7, { 1, 30 }, 1));
    add("sectionHeader", std::make_shared<SectionHeader>("Usage", "Since the start of the month"));
    add("keyValue", std::make_shared<KeyValue>("Model", "claude-sonnet"));
    add("note", std::make_shared<Note>("The key is kept in the desktop's keyring.", QuixTone::warning));
    add("statTile", std::make_shared<StatTileContent>("Cost", "$4.20", "this week", "dollarsign.circle"));
    add("figure", std::make_shared<Figure>("1,284", "Messages", "in 31 chats"));
    add("chartHeader", std::make_shared<ChartHeader>("Tokens by day", "Last 14 days"));
    add("shareBar", std::make_shared<ShareBar>(accent(), 0.62), Size { KitGalleryPane::columnWidth, 6 });
    add("ring", std::make_shared<Ring>(success(), false, 0.7, 28, 4), Size { 28, 28 });
    add("segmentedBar",
        std::make_shared<SegmentedBar>(std::vector<BarSegment> { { "input", 0.5 }, { "output", 0.3 }, { "cache", 0.2 } },
            8,
            [](const std::string& id) {
                return id == "input" ? accent() : id == "output" ? success() : info();
            }),
        Size { KitGalleryPane::columnWidth, 8 });
    add("box",
        std::make_shared<Box>(std::make_shared<KeyValue>("Folder", "~/src/quix"), EdgeInsets { 8, 10, 8, 10 },
            insetFill(), hairline(), 8.0),
        Size { KitGalleryPane::columnWidth, 34 });
    add("card", Box::card(std::make_shared<Note>("A card holds related rows.", QuixTone::neutral)));
    add("textField", std::make_shared<QuixKit::TextField>("", "Search chats", "magnifyingglass"));
    add("numberField", std::make_shared<NumberField>(42, 80, "0"));
    add("dropdown",
        Dropdown<std::string>::make("sonnet", { { "sonnet", "Sonnet" }, { "opus", "Opus" } }, "Model", "cpu"));
    add("settingsGroup",
        std::make_shared<SettingsGroup>("General", "Applies to every chat.",
            std::vector<std::shared_ptr<SettingsRow>> {
                std::make_shared<SettingsRow>("Play a sound", "When a run ends", std::make_shared<QuixKit::Switch>(true, "")),
                std::make_shared<SettingsRow>("Confirm deletions", std::nullopt,
                    std::make_shared<QuixKit::Switch>(false, ""), true) }));
    add("settingsCard",
        std::make_shared<SettingsCard>("Account", "Signed in.",
            std::vector<std::shared_ptr<View>> { std::make_shared<StatusNote>("Connected", QuixTone::success) }));
    add("spinner", std::make_shared<QuixSpinnerView>(Rect(0, 0, 16, 16)), Size { 16, 16 });
    add("backToBottom", std::make_shared<BackToBottomPill>([] { }));
    add("legendRow", std::make_shared<LegendRow>(accent(), "Input", "12,400", "41%", "cached"));
    add("legendRow.line", std::make_shared<LegendRow>(info(), "Trend", "3.2k", std::nullopt, std::nullopt, true));
    add("shimmerText", std::make_shared<ShimmerText>("Searching the web…", 12, FontWeight::Medium, ink(), accent()));
    return samples;
}

// Views made at their final size (the back-to-bottom pill, the stepper's
// buttons, the spinner) lay out their layers only when asked, and placing
// them does not ask when the size stays the same.
void markForLayout(View& view)
{
    view.setNeedsLayout(true);
    for (const auto& subview : view.subviews())
        markForLayout(*subview);
}

Size sampleSize(const KitGallerySample& sample)
{
    if (sample.size)
        return *sample.size;
    const Size natural = sample.view->intrinsicContentSize();
    const double width = natural.width > 0 ? std::min(natural.width, KitGalleryPane::columnWidth)
                                           : KitGalleryPane::columnWidth;
    return { width, QuixKit::fittingHeight(*sample.view, width) };
}

} // namespace

KitGalleryPane::KitGalleryPane(Appearance appearance)
    : background_(std::make_shared<FillView>(QuixKit::surface()))
    , samples_(makeSamples())
{
    setAppearance(appearance);
    addSubview(background_);
    for (const KitGallerySample& sample : samples_) {
        sample.view->setIdentifier("gallery." + sample.name);
        addSubview(sample.view);
    }
}

std::vector<Rect> KitGalleryPane::placements(Size* total) const
{
    std::vector<Rect> rects;
    double x = margin;
    double y = margin;
    double bottom = margin;
    for (const KitGallerySample& sample : samples_) {
        const Size size = sampleSize(sample);
        if (y > margin && y + size.height > columnHeight) {
            x += columnWidth + margin;
            y = margin;
        }
        rects.emplace_back(x, y, size.width, size.height);
        y += size.height + gap;
        bottom = std::max(bottom, y);
    }
    if (total)
        *total = { x + columnWidth + margin, bottom - gap + margin };
    return rects;
}

Size KitGalleryPane::intrinsicContentSize() const
{
    Size total;
    (void)placements(&total);
    return total;
}

void KitGalleryPane::layout()
{
    View::layout();
    background_->setFrame(bounds());
    const std::vector<Rect> rects = placements(nullptr);
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        samples_[i].view->setFrame(rects[i]);
        markForLayout(*samples_[i].view);
    }
}

KitGalleryView::KitGalleryView()
    : light_(std::make_shared<KitGalleryPane>(Appearance::aqua()))
    , dark_(std::make_shared<KitGalleryPane>(Appearance::darkAqua()))
{
    setIdentifier("kitGallery");
    addSubview(light_);
    addSubview(dark_);
}

Size KitGalleryView::intrinsicContentSize() const
{
    const Size left = light_->intrinsicContentSize();
    const Size right = dark_->intrinsicContentSize();
    return { left.width + right.width, std::max(left.height, right.height) };
}

void KitGalleryView::layout()
{
    View::layout();
    const Size left = light_->intrinsicContentSize();
    const double height = std::max(bounds().size.height, left.height);
    light_->setFrame(Rect(0, 0, left.width, height));
    dark_->setFrame(Rect(left.width, 0, dark_->intrinsicContentSize().width, height));
}

std::unique_ptr<Window> makeKitGalleryWindow()
{
    auto gallery = std::make_shared<KitGalleryView>();
    const Size size = gallery->intrinsicContentSize();
    auto window = std::make_unique<Window>(Rect(80, 80, size.width, size.height),
        Window::Titled | Window::Closable | Window::Miniaturizable | Window::Resizable);
    window->setTitle("Kit Gallery");
    window->setContentView(std::move(gallery));
    return window;
}

} // namespace quix::app::shell
