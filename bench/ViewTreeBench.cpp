// Painting a window-sized view tree in software: 2,000 layer-backed cards
// with rounded corners and soft shadows in a 1440 × 900 point window at
// scale 2 (a 2880 × 1800 frame buffer). The first paint draws everything
// (the shadow cache cold); a steady frame where 20 cards changed repaints
// only their damage, which must stay under 8 ms to keep up with a 120 Hz
// display with time to spare.

#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Layer.h"
#include "Platform/UI/LayerCompositor.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewSurface.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace quix::app;

class FlippedView : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// A card that draws a line of content over its layer's background.
class Card : public View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
    void draw(const Rect&, GraphicsContext& context) override
    {
        context.setFillColor(Color::white(0.4));
        context.fillRect({ 4, 5, bounds().width() * 0.6, 3 });
    }
};

constexpr int columns = 40;
constexpr int rows = 50;

struct Window {
    std::shared_ptr<View> content = std::make_shared<FlippedView>(Rect { 0, 0, 1440, 900 });
    std::vector<std::shared_ptr<View>> cards;

    Window()
    {
        content->setWantsLayer(true);
        content->layer()->setBackgroundColor(Color::white(0.95));
        const double width = 1440.0 / columns;
        const double height = 900.0 / rows;
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                auto card = std::make_shared<Card>(Rect { column * width + 3, row * height + 2, width - 6, height - 4 });
                card->setWantsLayer(true);
                Layer& layer = *card->layer();
                layer.setBackgroundColor(Color::white(1));
                layer.setCornerRadius(4);
                layer.setCornerCurve(CornerCurve::Continuous);
                layer.setShadowOpacity(0.2);
                layer.setShadowRadius(2);
                layer.setShadowOffset({ 0, -1 });
                content->addSubview(card);
                cards.push_back(card);
            }
        }
        content->setBackingScaleFactorOfTree(2);
    }
};

void BM_FirstPaint(benchmark::State& state)
{
    Window window;
    for (auto _ : state) {
        state.PauseTiming();
        ViewSurface surface(*window.content, 2);
        ShadowCache::clear();
        state.ResumeTiming();
        const auto painted = surface.display();
        benchmark::DoNotOptimize(painted.data());
    }
    state.counters["views"] = static_cast<double>(window.cards.size());
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

// 20 cards scattered over the window change colour; the next frame is timed
// (the steady state: shadows cached, the rest of the frame kept).
void BM_FrameWithTwentyChangedViews(benchmark::State& state)
{
    Window window;
    ViewSurface surface(*window.content, 2);
    surface.display();
    quix::bench::Random random(23);
    bool tinted = false;
    for (auto _ : state) {
        state.PauseTiming();
        tinted = !tinted;
        for (int i = 0; i < 20; ++i) {
            auto& card = window.cards[random.below(window.cards.size())];
            card->layer()->setBackgroundColor(tinted ? Color::srgb(0.9, 0.95, 1) : Color::white(1));
            card->setNeedsDisplay();
        }
        state.ResumeTiming();
        const auto painted = surface.display();
        benchmark::DoNotOptimize(painted.data());
    }
}
BENCHMARK(BM_FrameWithTwentyChangedViews)->Unit(benchmark::kMillisecond);

// The same with 20 cards moved by a few points (an animation's frame): each
// repaints where the card was and where it is.
void BM_FrameWithTwentyMovedViews(benchmark::State& state)
{
    Window window;
    ViewSurface surface(*window.content, 2);
    surface.display();
    quix::bench::Random random(29);
    double shift = 2;
    for (auto _ : state) {
        state.PauseTiming();
        shift = -shift;
        for (int i = 0; i < 20; ++i) {
            auto& card = window.cards[random.below(window.cards.size())];
            const Rect frame = card->frame();
            card->setFrameOrigin({ frame.origin.x + shift, frame.origin.y });
        }
        state.ResumeTiming();
        const auto painted = surface.display();
        benchmark::DoNotOptimize(painted.data());
    }
}
BENCHMARK(BM_FrameWithTwentyMovedViews)->Unit(benchmark::kMillisecond);

// Nothing changed: a frame costs only the check for damage.
void BM_FrameWithNothingChanged(benchmark::State& state)
{
    Window window;
    ViewSurface surface(*window.content, 2);
    surface.display();
    for (auto _ : state) {
        const auto painted = surface.display();
        benchmark::DoNotOptimize(painted.data());
    }
}
BENCHMARK(BM_FrameWithNothingChanged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
