#include "QuixKit/CodeEditorView.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Accessibility.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Font.h"

#include "Concurrency/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

class CodeEditorViewTest : public testing::Test {
protected:
    CodeEditorViewTest()
    {
        editor.onChange = [this](const std::string& text) { changes.push_back(text); };
    }

    VirtualClock clock { VirtualClock::TimePoint { 1000s } };
    int argc { 1 };
    char name[16] = "QuixKitTests";
    char* argv[2] = { name, nullptr };
    Application application { argc, argv, clock };
    CodeEditorView editor { "Model configuration" };
    std::vector<std::string> changes;
};

TEST_F(CodeEditorViewTest, IsAMonospacedUndoableEditorInABorderlessScrollView)
{
    TextView& text = editor.editor();
    EXPECT_EQ(editor.documentView(), &text);
    EXPECT_TRUE(editor.hasVerticalScroller());
    EXPECT_TRUE(editor.autohidesScrollers());
    EXPECT_TRUE(text.isEditable());
    EXPECT_TRUE(text.allowsUndo());
    EXPECT_FALSE(text.backgroundColor().has_value());
    EXPECT_EQ(text.textContainerInset(), (Size { 8, 8 }));
    EXPECT_EQ(text.font(), Font::monospacedSystemFont(12));
    EXPECT_EQ(text.accessibility().label, "Model configuration");

    editor.setFrameSize({ 300, 120 });
    editor.layoutSubtreeIfNeeded();
    EXPECT_DOUBLE_EQ(text.frame().width(), editor.contentView().bounds().width());
    EXPECT_GE(text.frame().height(), 120 - 1e-9);
}

TEST_F(CodeEditorViewTest, EveryEditIsReportedWithTheWholeTextAsTyped)
{
    editor.editor().insertText("{\"a\": ");
    editor.editor().insertText("1} -- ok");
    EXPECT_EQ(changes, (std::vector<std::string> { "{\"a\": ", "{\"a\": 1} -- ok" }));
    EXPECT_EQ(editor.editor().string(), "{\"a\": 1} -- ok");
    editor.editor().undo();
    ASSERT_EQ(changes.size(), 3U);
    EXPECT_EQ(changes.back(), editor.editor().string());
}

TEST_F(CodeEditorViewTest, TextSetByTheOwnerIsNotReportedAndSparesComposition)
{
    editor.setText("[]");
    EXPECT_EQ(editor.editor().string(), "[]");
    EXPECT_TRUE(changes.empty());

    // The same text again leaves the editor as it is.
    editor.editor().setSelectedRange({ 1, 0 });
    editor.setText("[]");
    EXPECT_EQ(editor.editor().selectedRange().location, 1U);

    editor.editor().setMarkedText("ka", { 2, 0 });
    ASSERT_TRUE(editor.editor().hasMarkedText());
    editor.setText("{}");
    EXPECT_EQ(editor.editor().string(), "[]");
    EXPECT_TRUE(editor.editor().hasMarkedText());
    EXPECT_TRUE(changes.empty());
}

} // namespace
} // namespace quix::app
