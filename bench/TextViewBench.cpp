// Typing into a text view of 100,000 characters in 1,000 paragraphs, in a
// window of 800 × 600 points at scale 2 that shows the middle of the text:
// each keystroke (a character typed, or the next one deleted again, so the
// text keeps its size) is timed with the layout it causes and the frame that
// redraws the damaged region. Next to it, a keystroke into a text of one
// paragraph, the floor of an edit and a frame. The fonts are the bundled
// ones, seen through the tests' font configuration; the text is generated
// here, deterministically.

#include "BenchSupport.h"

#include "Platform/UI/Event.h"
#include "Platform/UI/FontLibrary.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/TextView.h"
#include "Platform/UI/ViewSurface.h"
#include "TextBenchMain.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace quix::app;

constexpr double windowWidth = 800;
constexpr double windowHeight = 600;

constexpr const char* words[] = { "the", "build", "fails", "in", "main.cpp", "because", "a", "header", "is",
    "missing", "so", "I", "will", "read", "file", "and", "run", "tests", "again", "passed", "line", "42" };

std::string makeText(int paragraphs)
{
    quix::bench::Random random(31);
    std::string text;
    for (int i = 0; i < paragraphs; ++i) {
        std::string paragraph;
        while (paragraph.size() < 99) {
            paragraph += words[random.below(std::size(words))];
            paragraph += ' ';
        }
        paragraph.resize(99);
        if (i > 0)
            text += '\n';
        text += paragraph;
    }
    return text;
}

// A window's content showing a text view whose caret is in the middle of
// paragraph `paragraphs / 2`, with the caret's line halfway down the window.
struct Editor {
    explicit Editor(int paragraphs)
    {
        view->setFont(Font::systemFont(13));
        view->setTextContainerInset({ 8, 8 });
        view->setFrame(Rect(0, 0, windowWidth, 100));
        view->setString(makeText(paragraphs));
        const std::size_t caret = static_cast<std::size_t>(paragraphs / 2) * 100 + 50;
        view->setFrameSize({ windowWidth, view->usedHeight() });
        const Rect line = view->lineFragmentRect(caret);
        // The content is unflipped: the view's top sits above the window's
        // top by the caret line's depth less half the window.
        view->setFrameOrigin({ 0, windowHeight - view->frame().height() + line.minY() - windowHeight / 2 });
        content->addSubview(view);
        content->setBackingScaleFactorOfTree(2);
        view->setSelectedRange({ caret, 0 });
        view->becomeFirstResponder();
    }

    std::shared_ptr<View> content = std::make_shared<View>(Rect(0, 0, windowWidth, windowHeight));
    std::shared_ptr<TextView> view = std::make_shared<TextView>();
};

void typeKeys(benchmark::State& state, int paragraphs)
{
    Editor editor(paragraphs);
    ViewSurface surface(*editor.content, 2);
    surface.display();
    const Event typed = Event::key(EventType::KeyDown, KeyCode::unknown, "e", "e");
    const Event deleted = Event::key(EventType::KeyDown, KeyCode::deleteKey, "\x7f", "\x7f");
    bool type = true;
    double paintedArea = 0;
    for (auto _ : state) {
        editor.view->keyDown(type ? typed : deleted);
        const auto painted = surface.display();
        benchmark::DoNotOptimize(painted.data());
        for (const Rect& rect : painted)
            paintedArea += rect.width() * rect.height();
        type = !type;
    }
    state.counters["characters"] = static_cast<double>(editor.view->length());
    // The share of the window a keystroke's frame painted.
    state.counters["painted"] = paintedArea / static_cast<double>(state.iterations()) / (windowWidth * windowHeight);
}

void BM_TextView_KeystrokeIn100kCharacters(benchmark::State& state)
{
    typeKeys(state, 1000);
}
BENCHMARK(BM_TextView_KeystrokeIn100kCharacters)->Unit(benchmark::kMicrosecond);

void BM_TextView_KeystrokeInOneParagraph(benchmark::State& state)
{
    typeKeys(state, 1);
}
BENCHMARK(BM_TextView_KeystrokeInOneParagraph)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    char name[] = "bench-text-view";
    return quix::bench::runTextBenchmarks(argc, argv, name);
}
