// 1,000 one-line texts laid out and drawn at scale 2, as a long list of
// titles with counts would be: each line a 13-point title and a count in
// monospaced digits. Three measures: everything from scratch (a fresh width
// cache, new lines, first draws), drawing lines already laid out (a frame
// that redraws the same rows), and laying out with truncation to a column
// of 180 points; next to Qt's own drawing of the same texts laid out
// beforehand, the floor under the drawing. The fonts are the bundled ones, seen through the tests'
// font configuration; the texts are generated here, deterministically.

#include "BenchSupport.h"

#include "Platform/UI/FontLibrary.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextLine.h"
#include "Platform/UI/TextMeasurer.h"
#include "TextBenchMain.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quix::app;

constexpr int lineCount = 1000;
constexpr int rowsPerSurface = 50;
constexpr double rowHeight = 16;
constexpr double scale = 2;

std::vector<AttributedString> makeTexts()
{
    static const char* const words[] = { "session", "journal", "refactor", "writer", "provider", "stream", "retry",
        "branch", "merge", "context", "window", "cache", "layout", "review", "transcript", "gateway", "tool", "batch" };
    quix::bench::Random random(23);
    TextAttributes title;
    title.font = Font::systemFont(13);
    title.foregroundColor = Color::srgb(0.1, 0.1, 0.1);
    TextAttributes count;
    count.font = Font::monospacedDigitSystemFont(11.5, FontWeight::Medium);
    count.foregroundColor = Color::srgb(0.45, 0.45, 0.45);
    std::vector<AttributedString> texts;
    texts.reserve(lineCount);
    for (int i = 0; i < lineCount; ++i) {
        std::string text;
        const int wordCount = 3 + static_cast<int>(random.next() % 6);
        for (int w = 0; w < wordCount; ++w) {
            if (w > 0)
                text += ' ';
            text += words[random.next() % std::size(words)];
        }
        AttributedString line(text + "  ", title);
        line.append(AttributedString(std::to_string(random.next() % 100000), count));
        texts.push_back(std::move(line));
    }
    return texts;
}

const std::vector<AttributedString>& texts()
{
    static const std::vector<AttributedString> made = makeTexts();
    return made;
}

// Draws the lines 50 to a surface of 400 × 800 points, one after another
// into the same surface.
void drawAll(const std::vector<TextLine>& lines, QImage& surface)
{
    surface.fill(Qt::transparent);
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    GraphicsContext context(painter, scale, GraphicsContext::Orientation::Flipped);
    for (std::size_t i = 0; i < lines.size(); ++i)
        lines[i].draw(context, { 8, rowHeight * static_cast<double>(i % rowsPerSurface + 1) - 4 });
}

QImage makeSurface()
{
    return QImage(static_cast<int>(400 * scale), static_cast<int>(rowsPerSurface * rowHeight * scale),
        QImage::Format_ARGB32_Premultiplied);
}

void BM_TextLines_LayOutAndDraw(benchmark::State& state)
{
    QImage surface = makeSurface();
    const ShapingTextMeasurer shaping;
    for (auto _ : state) {
        TextWidthCache cache(shaping);
        TextMeasurerScope scope(cache);
        std::vector<TextLine> lines;
        lines.reserve(lineCount);
        for (const AttributedString& text : texts())
            lines.emplace_back(text);
        drawAll(lines, surface);
        benchmark::DoNotOptimize(surface.constBits());
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
}
BENCHMARK(BM_TextLines_LayOutAndDraw)->Unit(benchmark::kMillisecond);

void BM_TextLines_DrawLaidOut(benchmark::State& state)
{
    QImage surface = makeSurface();
    std::vector<TextLine> lines;
    for (const AttributedString& text : texts())
        lines.emplace_back(text);
    drawAll(lines, surface);   // the first draw shapes each line once
    for (auto _ : state) {
        drawAll(lines, surface);
        benchmark::DoNotOptimize(surface.constBits());
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
}
BENCHMARK(BM_TextLines_DrawLaidOut)->Unit(benchmark::kMillisecond);

// The floor under the two above: Qt's own QTextLayout drawing the same
// texts, shaped beforehand in the same fonts, on the same surface.
void BM_TextLines_QtLayoutDrawFloor(benchmark::State& state)
{
    QImage surface = makeSurface();
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    for (const AttributedString& text : texts()) {
        auto layout = std::make_unique<QTextLayout>(
            QString::fromStdU16String(text.utf16()), text.runs().front().attributes.font->qFont());
        QList<QTextLayout::FormatRange> formats;
        for (const AttributedString::Run& run : text.runs()) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(run.range.location);
            range.length = static_cast<int>(run.range.length);
            range.format.setFont(run.attributes.font->qFont());
            formats.append(range);
        }
        layout->setFormats(formats);
        // Keeps the shaped glyphs, so that drawing does not shape again.
        layout->setCacheEnabled(true);
        layout->beginLayout();
        layout->createLine();
        layout->endLayout();
        layouts.push_back(std::move(layout));
    }
    for (auto _ : state) {
        surface.fill(Qt::transparent);
        QPainter painter(&surface);
        const double shrink = scale / Font::qtFontScale;
        painter.scale(shrink, shrink);
        for (std::size_t i = 0; i < layouts.size(); ++i)
            layouts[i]->draw(&painter, { 8 * Font::qtFontScale, (rowHeight * static_cast<double>(i % rowsPerSurface)) * Font::qtFontScale });
        painter.end();
        benchmark::DoNotOptimize(surface.constBits());
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
}
BENCHMARK(BM_TextLines_QtLayoutDrawFloor)->Unit(benchmark::kMillisecond);

void BM_TextLines_TruncateToColumn(benchmark::State& state)
{
    const ShapingTextMeasurer shaping;
    TextAttributes tokenAttributes;
    tokenAttributes.font = Font::systemFont(13);
    const AttributedString token("…", tokenAttributes);
    for (auto _ : state) {
        TextWidthCache cache(shaping);
        TextMeasurerScope scope(cache);
        std::size_t kept = 0;
        for (const AttributedString& text : texts()) {
            const auto line = TextLine(text).truncated(180, TruncationType::End, token);
            kept += line ? line->attributedString().length() : 0;
        }
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * lineCount);
}
BENCHMARK(BM_TextLines_TruncateToColumn)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char name[] = "bench-text-lines";
    return quix::bench::runTextBenchmarks(argc, argv, name);
}
