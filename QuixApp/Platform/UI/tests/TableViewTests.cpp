#include "Platform/UI/OutlineView.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TableView.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quix::app {
namespace {

using namespace std::chrono_literals;

// Rows whose content views come from makeView by identifier: even rows
// "plain", odd rows "tall" when `twoKinds`, counting what it is asked.
class CountingDelegate : public TableViewDelegate {
public:
    int numberOfRows(TableView&) override { return rows; }
    std::shared_ptr<View> viewForRow(TableView& table, int row) override
    {
        const std::string identifier = twoKinds && row % 2 ? "tall" : "plain";
        auto view = table.makeView(identifier);
        if (!view) {
            view = std::make_shared<View>();
            view->setIdentifier(identifier);
            ++made[identifier];
        }
        view->setToolTip(std::to_string(row));
        return view;
    }
    double heightOfRow(TableView&, int row) override
    {
        ++heightQuestions[row];
        const auto it = heights.find(row);
        return it == heights.end() ? 20 : it->second;
    }
    bool shouldSelectRow(TableView&, int row) override { return !unselectable.contains(row); }
    void selectionDidChange(TableView& table) override { selections.push_back(table.selectedRowIndexes()); }

    int rows { 0 };
    bool twoKinds { false };
    std::map<int, double> heights;
    std::set<int> unselectable;
    std::map<std::string, int> made;
    std::map<int, int> heightQuestions;
    std::vector<std::set<int>> selections;
};

class TableViewTest : public testing::Test {
protected:
    void show(int rows)
    {
        delegate.rows = rows;
        table->setDelegate(&delegate);
        scrollView->setDocumentView(table);
    }
    [[nodiscard]] double y() const { return scrollView->contentView().bounds().origin.y; }
    void key(std::uint16_t code, ModifierFlags flags = {})
    {
        table->keyDown(Event::key(EventType::KeyDown, code, "", "", flags));
    }
    // A click at a point of the table.
    void click(Point inTable, ModifierFlags flags = {})
    {
        table->mouseDown(Event::mouse(EventType::LeftMouseDown, table->convertTo(inTable, nullptr), flags));
    }

    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
    CountingDelegate delegate;
    std::shared_ptr<ScrollView> scrollView = std::make_shared<ScrollView>(Rect { 0, 0, 300, 400 });
    std::shared_ptr<TableView> table = std::make_shared<TableView>();
};

TEST_F(TableViewTest, HundredThousandRowsMakeViewsOnlyForTheVisibleOnes)
{
    show(100'000);
    EXPECT_EQ(table->frame().size, (Size { 300, 2'000'000 }));
    EXPECT_EQ(table->rowsWithViews().first, 0);
    EXPECT_EQ(table->rowsWithViews().end, 20);
    EXPECT_EQ(table->subviews().size(), 20u);
    EXPECT_EQ(delegate.made["plain"], 20);

    scrollView->scrollTo({ 0, 1'000'010 });
    EXPECT_EQ(table->rowsWithViews().first, 50'000);
    EXPECT_EQ(table->rowsWithViews().end, 50'021);   // a row cut in half at each end
    EXPECT_EQ(table->subviews().size(), 21u);
    EXPECT_EQ(table->rowViewAtRow(0), nullptr);
    ASSERT_NE(table->viewAtRow(50'000), nullptr);
    EXPECT_EQ(table->viewAtRow(50'000)->toolTip(), "50000");
    EXPECT_EQ(table->rowViewAtRow(50'000)->frame(), (Rect { 0, 1'000'000, 300, 20 }));
    EXPECT_EQ(delegate.made["plain"], 21);   // the rest came back from the pool

    scrollView->scrollTo({ 0, 2'000'000 });
    EXPECT_EQ(table->rowsWithViews().first, 99'980);
    EXPECT_EQ(table->rowsWithViews().end, 100'000);
}

TEST_F(TableViewTest, ViewsScrolledAwayAreReusedByIdentifierOnly)
{
    delegate.twoKinds = true;
    show(1000);
    EXPECT_EQ(delegate.made["plain"], 10);
    EXPECT_EQ(delegate.made["tall"], 10);
    for (int screen = 1; screen < 20; ++screen)
        scrollView->scrollTo({ 0, screen * 400.0 });
    EXPECT_EQ(delegate.made["plain"], 10);
    EXPECT_EQ(delegate.made["tall"], 10);
    for (int row = 380; row < 400; ++row) {
        SCOPED_TRACE(row);
        ASSERT_NE(table->viewAtRow(row), nullptr);
        EXPECT_EQ(table->viewAtRow(row)->identifier(), row % 2 ? "tall" : "plain");
    }
    // A factory fills in when the pool has none.
    table->registerViewFactory("fresh", [] { return std::make_shared<View>(); });
    const auto fresh = table->makeView("fresh");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->identifier(), "fresh");
    EXPECT_EQ(table->makeView("unknown"), nullptr);
}

TEST_F(TableViewTest, HeightsAreAskedOnceAndAgainOnlyForRowsNoted)
{
    delegate.heights = { { 1, 100 }, { 3, 50 } };
    show(1000);
    EXPECT_EQ(table->rectOfRow(2), (Rect { 0, 120, 300, 20 }));
    EXPECT_EQ(table->rectOfRow(4), (Rect { 0, 190, 300, 20 }));
    EXPECT_EQ(table->frame().height(), 998 * 20 + 150);
    for (int screen = 0; screen < 40; ++screen)
        scrollView->scrollTo({ 0, screen * 400.0 });
    scrollView->scrollTo({ 0, 0 });
    for (const auto& [row, times] : delegate.heightQuestions)
        ASSERT_EQ(times, 1) << row;

    delegate.heights[1] = 30;
    table->noteHeightOfRowsWithIndexesChanged({ 1 });
    EXPECT_EQ(delegate.heightQuestions[1], 2);
    EXPECT_EQ(delegate.heightQuestions[2], 1);
    EXPECT_EQ(table->rectOfRow(2), (Rect { 0, 50, 300, 20 }));
    EXPECT_EQ(table->rowViewAtRow(4)->frame(), (Rect { 0, 120, 300, 20 }));
    EXPECT_EQ(table->frame().height(), 998 * 20 + 80);
    // The rows that moved up into view got views.
    EXPECT_EQ(table->rowsWithViews().end, table->rowsInRect({ 0, 0, 300, 400 }).end);
}

TEST_F(TableViewTest, RowsInRectAndRowAtPoint)
{
    delegate.heights = { { 1, 100 } };
    show(10);
    struct Case {
        const char* name;
        Rect rect;
        int first;
        int end;
    };
    const Case cases[] = {
        { "first row", { 0, 0, 10, 20 }, 0, 1 },
        { "a point inside the tall row", { 0, 50, 0, 0 }, 1, 2 },
        { "a point on a boundary belongs below", { 0, 20, 0, 0 }, 1, 2 },
        { "across three", { 0, 10, 10, 120 }, 0, 3 },
        { "above the table", { 0, -50, 10, 40 }, 0, 0 },
        { "below the table", { 0, 400, 10, 40 }, 0, 0 },
        { "reaching in from above", { 0, -50, 10, 60 }, 0, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto range = table->rowsInRect(c.rect);
        EXPECT_EQ(range.first, c.first);
        EXPECT_EQ(range.end, c.end);
    }
    EXPECT_EQ(table->rowAtPoint({ 5, 125 }), 2);
    EXPECT_EQ(table->rowAtPoint({ 5, 1000 }), -1);
}

TEST_F(TableViewTest, SelectionByCodeClickAndKeysTellsTheDelegate)
{
    delegate.unselectable = { 3 };
    show(100);
    table->selectRowIndexes({ 2 });
    EXPECT_EQ(table->selectedRow(), 2);
    EXPECT_TRUE(table->rowViewAtRow(2)->isSelected());
    ASSERT_EQ(delegate.selections.size(), 1u);

    table->selectRowIndexes({ 2 });   // no change, no notice
    EXPECT_EQ(delegate.selections.size(), 1u);

    key(KeyCode::downArrow);   // skips the row that may not be selected
    EXPECT_EQ(table->selectedRow(), 4);
    EXPECT_FALSE(table->rowViewAtRow(2)->isSelected());
    key(KeyCode::upArrow);
    EXPECT_EQ(table->selectedRow(), 2);

    click({ 10, 5 * 20 + 3 });
    EXPECT_EQ(table->selectedRowIndexes(), (std::set<int> { 5 }));
    EXPECT_EQ(delegate.selections.size(), 4u);

    // Keys scroll the selection into view.
    table->selectRowIndexes({ 19 });
    key(KeyCode::downArrow);
    EXPECT_EQ(table->selectedRow(), 20);
    EXPECT_EQ(y(), 21 * 20 - 400);
    EXPECT_NE(table->rowViewAtRow(20), nullptr);

    click({ 10, 5000 });   // below the last row
    EXPECT_TRUE(table->selectedRowIndexes().empty());
    EXPECT_EQ(table->selectedRow(), -1);
}

TEST_F(TableViewTest, MultipleSelectionExtendsWithShiftAndTogglesWithCommand)
{
    show(100);
    table->setAllowsMultipleSelection(true);
    click({ 10, 2 * 20 + 1 });
    click({ 10, 5 * 20 + 1 }, { ModifierFlags::shift });
    EXPECT_EQ(table->selectedRowIndexes(), (std::set<int> { 2, 3, 4, 5 }));
    click({ 10, 3 * 20 + 1 }, { ModifierFlags::command });
    EXPECT_EQ(table->selectedRowIndexes(), (std::set<int> { 2, 4, 5 }));
    key(KeyCode::downArrow, { ModifierFlags::shift });
    EXPECT_EQ(table->selectedRowIndexes(), (std::set<int> { 3, 4 }));   // from the anchor, row 3
}

TEST_F(TableViewTest, RowsFollowTheClipViewsSize)
{
    show(100);
    scrollView->setFrameSize({ 500, 600 });
    scrollView->layoutSubtreeIfNeeded();
    EXPECT_EQ(table->frame().size, (Size { 500, 2000 }));
    EXPECT_EQ(table->rowViewAtRow(0)->frame(), (Rect { 0, 0, 500, 20 }));
    EXPECT_EQ(table->viewAtRow(0)->frame(), (Rect { 0, 0, 500, 20 }));
    EXPECT_EQ(table->rowsWithViews().end, 30);
}

TEST_F(TableViewTest, FewerRowsDropTheirViewsAndSelection)
{
    show(100);
    table->selectRowIndexes({ 8 });
    delegate.rows = 5;
    table->noteNumberOfRowsChanged();
    EXPECT_EQ(table->rowsWithViews().end, 5);
    EXPECT_TRUE(table->selectedRowIndexes().empty());
    EXPECT_EQ(delegate.selections.size(), 2u);
}

// A tree of named items: "a" holds "a1" and "a2", "a1" holds "a1x"; "b" is
// a leaf.
struct Node {
    std::string name;
    std::vector<Node*> children;
};

class TreeDelegate : public OutlineViewDelegate {
public:
    TreeDelegate()
    {
        a.children = { &a1, &a2 };
        a1.children = { &a1x };
        root.children = { &a, &b };
    }
    static const Node& node(OutlineItem item) { return *static_cast<const Node*>(item); }
    int numberOfChildren(OutlineView&, OutlineItem item) override
    {
        return static_cast<int>((item ? node(item) : root).children.size());
    }
    OutlineItem child(OutlineView&, int index, OutlineItem item) override
    {
        return (item ? node(item) : root).children[static_cast<std::size_t>(index)];
    }
    bool isItemExpandable(OutlineView&, OutlineItem item) override { return !node(item).children.empty(); }
    std::shared_ptr<View> viewForItem(OutlineView&, OutlineItem item) override
    {
        auto view = std::make_shared<View>();
        view->setToolTip(node(item).name);
        return view;
    }
    void itemWillExpand(OutlineView& outline, OutlineItem item) override
    {
        log.push_back("will expand " + node(item).name + " " + std::to_string(outline.rowForItem(item)));
    }
    void itemDidExpand(OutlineView&, OutlineItem item) override { log.push_back("did expand " + node(item).name); }
    void itemWillCollapse(OutlineView&, OutlineItem item) override { log.push_back("will collapse " + node(item).name); }
    void itemDidCollapse(OutlineView&, OutlineItem item) override { log.push_back("did collapse " + node(item).name); }
    void selectionDidChange(OutlineView& outline) override
    {
        std::string names;
        for (int row : outline.selectedRowIndexes())
            names += node(outline.itemAtRow(row)).name;
        log.push_back("selection " + names);
    }

    Node root { "root", {} };
    Node a { "a", {} };
    Node a1 { "a1", {} };
    Node a1x { "a1x", {} };
    Node a2 { "a2", {} };
    Node b { "b", {} };
    std::vector<std::string> log;
};

class OutlineViewTest : public testing::Test {
protected:
    OutlineViewTest()
    {
        outline->setOutlineDelegate(&tree);
        scrollView->setDocumentView(outline);
    }
    [[nodiscard]] std::string rows() const
    {
        std::string names;
        for (int row = 0; row < outline->numberOfRows(); ++row)
            names += (row ? " " : "") + TreeDelegate::node(outline->itemAtRow(row)).name;
        return names;
    }
    void key(std::uint16_t code, ModifierFlags flags = {})
    {
        outline->keyDown(Event::key(EventType::KeyDown, code, "", "", flags));
    }

    VirtualClock clock { VirtualClock::TimePoint { 10s } };
    MainQueue queue { clock };
    TreeDelegate tree;
    std::shared_ptr<ScrollView> scrollView = std::make_shared<ScrollView>(Rect { 0, 0, 300, 400 });
    std::shared_ptr<OutlineView> outline = std::make_shared<OutlineView>();
};

TEST_F(OutlineViewTest, ExpandingAndCollapsingTellTheDelegateAroundTheChange)
{
    EXPECT_EQ(rows(), "a b");
    outline->expandItem(&tree.a);
    EXPECT_EQ(rows(), "a a1 a2 b");
    EXPECT_EQ(tree.log, (std::vector<std::string> { "will expand a 0", "did expand a" }));
    EXPECT_EQ(outline->levelForRow(1), 1);
    EXPECT_EQ(outline->viewAtRow(1)->frame().origin.x, outline->indentationPerLevel());
    EXPECT_EQ(outline->parentForItem(&tree.a2), &tree.a);

    tree.log.clear();
    outline->expandItem(&tree.a);   // already expanded: nothing to tell
    outline->expandItem(&tree.b);   // a leaf does not expand
    EXPECT_TRUE(tree.log.empty());

    outline->collapseItem(&tree.a);
    EXPECT_EQ(rows(), "a b");
    EXPECT_EQ(tree.log, (std::vector<std::string> { "will collapse a", "did collapse a" }));

    tree.log.clear();
    outline->expandItem(&tree.a, OutlineView::Children::Expand);
    EXPECT_EQ(rows(), "a a1 a1x a2 b");
    EXPECT_EQ(tree.log,
        (std::vector<std::string> { "will expand a 0", "did expand a", "will expand a1 1", "did expand a1" }));
}

TEST_F(OutlineViewTest, SelectionFollowsItsItemsAndLeavesCollapsedOnes)
{
    outline->expandItem(&tree.a);
    outline->selectRowIndexes({ 3 });   // b
    tree.log.clear();
    outline->expandItem(&tree.a1);
    EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), &tree.b);
    EXPECT_TRUE(outline->rowViewAtRow(outline->selectedRow())->isSelected());
    EXPECT_EQ(tree.log, (std::vector<std::string> { "will expand a1 1", "did expand a1" }));

    outline->selectRowIndexes({ 2 });   // a1x
    tree.log.clear();
    outline->collapseItem(&tree.a);
    EXPECT_EQ(rows(), "a b");
    EXPECT_TRUE(outline->selectedRowIndexes().empty());
    EXPECT_EQ(tree.log, (std::vector<std::string> { "will collapse a", "did collapse a", "selection " }));
}

TEST_F(OutlineViewTest, ArrowKeysExpandCollapseAndStepOutToTheParent)
{
    outline->selectRowIndexes({ 0 });
    key(KeyCode::rightArrow);
    EXPECT_EQ(rows(), "a a1 a2 b");
    key(KeyCode::downArrow);
    EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), &tree.a1);
    key(KeyCode::leftArrow);   // a1 is collapsed: up to a
    EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), &tree.a);
    key(KeyCode::leftArrow);
    EXPECT_EQ(rows(), "a b");
    EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), &tree.a);
}

} // namespace
} // namespace quix::app
