// Scrolling a long list of wrapped text one screen per frame: 10,000 rows of
// prose and code between one and a dozen lines each, in a 800 × 900 point
// scroll view at scale 2 (a 1600 × 1800 frame buffer). Row heights and the
// rows' line layouts are measured once before timing (the row-height cache
// warm, as a transcript has it after its first display); each timed frame
// moves the clip view by one screen, lets the table recycle and place the
// rows that came into view, and paints the whole new screen. A frame must
// stay under 8 ms to keep up with a 120 Hz display with time to spare.

#include "BenchSupport.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/FontLibrary.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/ViewSurface.h"
#include "TextBenchMain.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quix::app;

constexpr int rowCount = 10'000;
constexpr double viewWidth = 800;
constexpr double viewHeight = 900;
constexpr double textInset = 12;
constexpr double lineHeight = 18;
constexpr double scale = 2;

// A row's text, broken into lines for the table's width.
struct Paragraph {
    std::vector<TextLine> lines;
    double ascent { 0 };
};

class ParagraphView : public View {
public:
    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool isOpaque() const override { return true; }
    void setParagraph(const Paragraph* paragraph)
    {
        paragraph_ = paragraph;
        setNeedsDisplay();
    }
    void draw(const Rect&, GraphicsContext& context) override
    {
        context.setFillColor(Color::white(1));
        context.fillRect(bounds());
        if (!paragraph_)
            return;
        double baseline = textInset / 2 + paragraph_->ascent;
        for (const TextLine& line : paragraph_->lines) {
            line.draw(context, { textInset, baseline });
            baseline += lineHeight;
        }
    }

private:
    const Paragraph* paragraph_ { nullptr };
};

class ParagraphList : public TableViewDelegate {
public:
    ParagraphList()
    {
        quix::bench::Random random(31);
        TextAttributes attributes;
        attributes.font = Font::systemFont(13);
        attributes.foregroundColor = Color::srgb(0.1, 0.1, 0.1);
        const double width = viewWidth - 2 * textInset;
        paragraphs_.reserve(rowCount);
        for (int row = 0; row < rowCount; ++row) {
            std::string text = quix::bench::codeProse(random, 20 + random.below(700));
            std::erase_if(text, [](char c) { return c == '\n' || c == '\t'; });
            const AttributedString string(text, attributes);
            Paragraph paragraph;
            for (std::size_t start = 0; start < string.length();) {
                const std::size_t length = Typesetter::suggestLineBreak(string, start, width);
                if (length == 0)
                    break;
                paragraph.lines.emplace_back(string.substring({ start, length }));
                paragraph.ascent = std::max(paragraph.ascent, paragraph.lines.back().typographicBounds().ascent);
                start += length;
            }
            paragraphs_.push_back(std::move(paragraph));
        }
    }

    int numberOfRows(TableView&) override { return rowCount; }
    double heightOfRow(TableView&, int row) override
    {
        return static_cast<double>(paragraphs_[static_cast<std::size_t>(row)].lines.size()) * lineHeight + textInset;
    }
    std::shared_ptr<View> viewForRow(TableView& table, int row) override
    {
        auto view = std::static_pointer_cast<ParagraphView>(table.makeView("paragraph"));
        if (!view) {
            view = std::make_shared<ParagraphView>();
            view->setIdentifier("paragraph");
        }
        view->setParagraph(&paragraphs_[static_cast<std::size_t>(row)]);
        return view;
    }

private:
    std::vector<Paragraph> paragraphs_;
};

// The list, its table and a painted surface, made once: the benchmark
// library runs each function several times while it settles the number of
// iterations, and measuring 10,000 paragraphs takes far longer than the
// frames measured.
struct ScrollingList {
    quix::VirtualClock clock;
    MainQueue queue { clock };
    ParagraphList list;
    std::shared_ptr<ScrollView> scrollView = std::make_shared<ScrollView>(Rect { 0, 0, viewWidth, viewHeight });
    std::shared_ptr<TableView> table = std::make_shared<TableView>();
    std::unique_ptr<ViewSurface> surface;
    double end { 0 };
    double y { 0 };

    ScrollingList()
    {
        table->setDelegate(&list);
        scrollView->setDocumentView(table);
        scrollView->setBackingScaleFactorOfTree(scale);
        surface = std::make_unique<ViewSurface>(*scrollView, scale);
        surface->display();
        end = table->frame().height() - viewHeight;
        // Every row's lines drawn once, so glyph placement is warm as well.
        for (double at = 0; at < end; at += viewHeight) {
            scrollView->scrollTo({ 0, at });
            surface->display();
        }
    }

    void scrollOneScreen()
    {
        y = y + viewHeight > end ? 0 : y + viewHeight;
        scrollView->scrollTo({ 0, y });
    }
};

ScrollingList& scrollingList()
{
    static ScrollingList made;
    return made;
}

void BM_ScrollOneScreenPerFrame(benchmark::State& state)
{
    ScrollingList& world = scrollingList();
    for (auto _ : state) {
        world.scrollOneScreen();
        const auto painted = world.surface->display();
        benchmark::DoNotOptimize(painted.data());
    }
    state.counters["rows"] = rowCount;
    state.counters["documentHeight"] = world.table->frame().height();
}
BENCHMARK(BM_ScrollOneScreenPerFrame)->Unit(benchmark::kMillisecond);

// The same frames without painting: what the table's placing of rows costs.
void BM_ScrollOneScreenPerFrameWithoutPainting(benchmark::State& state)
{
    ScrollingList& world = scrollingList();
    for (auto _ : state) {
        world.scrollOneScreen();
        world.scrollView->layoutSubtreeIfNeeded();
    }
    // The damage of these frames is not painted here.
    world.surface->display();
}
BENCHMARK(BM_ScrollOneScreenPerFrameWithoutPainting)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    char name[] = "bench-table-scroll";
    return quix::bench::runTextBenchmarks(argc, argv, name);
}
