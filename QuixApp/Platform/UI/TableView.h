#pragma once

// A list of rows of views, virtualised: only rows that are on screen have
// views, and views of rows that scroll away go back to a pool by identifier
// for `makeView` to hand out again. Each row's content view sits in a row
// view, which draws the row's selection.
//
// Rows may differ in height. Heights are asked of the delegate once and
// kept; `noteHeightOfRowsWithIndexesChanged` asks again for the rows named,
// and `reloadData` forgets everything.
//
// The table is a flipped document view, usually of a scroll view's clip
// view: it follows the clip view's width and places rows as the clip view
// moves.

#include "Platform/UI/ClipView.h"
#include "Platform/UI/View.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quix::app {

class TableView;

// The view a row's content sits in; draws the selection behind it.
class TableRowView : public View {
public:
    TableRowView();
    ~TableRowView() override;

    [[nodiscard]] bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);

    [[nodiscard]] bool isFlipped() const override { return true; }
    void draw(const Rect& dirty, GraphicsContext& context) override;

private:
    bool isSelected_ { false };
};

// Rows and their views come from the delegate, which must outlive its use
// by the table (clear it with setDelegate(nullptr) before it goes).
class TableViewDelegate {
public:
    virtual ~TableViewDelegate();

    [[nodiscard]] virtual int numberOfRows(TableView& table) = 0;
    // The content view of a row about to show; `TableView::makeView` gives
    // one that scrolled away, when there is one.
    [[nodiscard]] virtual std::shared_ptr<View> viewForRow(TableView& table, int row) = 0;
    // The row's height; the table's rowHeight by default.
    [[nodiscard]] virtual double heightOfRow(TableView& table, int row);
    // A row view of the delegate's own; null for the table's plain one.
    [[nodiscard]] virtual std::shared_ptr<TableRowView> rowViewForRow(TableView& table, int row);
    [[nodiscard]] virtual bool shouldSelectRow(TableView& table, int row);
    virtual void selectionDidChange(TableView& table);
    virtual void didAddRowView(TableView& table, TableRowView& rowView, int row);
    virtual void didRemoveRowView(TableView& table, TableRowView& rowView, int row);
};

class TableView : public View, public ScrollingDocument {
public:
    TableView();
    ~TableView() override;

    [[nodiscard]] TableViewDelegate* delegate() const { return delegate_; }
    void setDelegate(TableViewDelegate* delegate);

    // Forgets all rows, their heights and views, and asks again.
    void reloadData();
    // Asks for the number of rows again, keeping the heights of rows that
    // remain.
    void noteNumberOfRowsChanged();
    // Asks for the heights of these rows again and moves the rows below.
    void noteHeightOfRowsWithIndexesChanged(const std::set<int>& rows);

    [[nodiscard]] int numberOfRows() const { return static_cast<int>(heights_.size()); }
    [[nodiscard]] double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);

    // Geometry, in the table's (flipped) coordinates.
    [[nodiscard]] Rect rectOfRow(int row) const;
    // The row at a point; -1 outside every row.
    [[nodiscard]] int rowAtPoint(Point point) const;
    // The first row and one past the last that meet the rectangle.
    struct RowRange {
        int first { 0 };
        int end { 0 };
    };
    [[nodiscard]] RowRange rowsInRect(const Rect& rect) const;

    // Views of rows on screen; null for a row that has none.
    [[nodiscard]] TableRowView* rowViewAtRow(int row) const;
    [[nodiscard]] View* viewAtRow(int row) const;
    // The rows that have views now.
    [[nodiscard]] RowRange rowsWithViews() const;
    // A content view that scrolled away with this identifier, else a new
    // one from the factory registered for it, else null.
    [[nodiscard]] std::shared_ptr<View> makeView(const std::string& identifier);
    void registerViewFactory(const std::string& identifier, std::function<std::shared_ptr<View>()> factory);

    // Selection.
    [[nodiscard]] const std::set<int>& selectedRowIndexes() const { return selection_; }
    // The last row selected; -1 when none is.
    [[nodiscard]] int selectedRow() const;
    enum class Extend { No, Yes };
    void selectRowIndexes(const std::set<int>& rows, Extend extend = Extend::No);
    void deselectAll();
    [[nodiscard]] bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool value) { allowsMultipleSelection_ = value; }

    // Scrolls the enclosing clip view just enough to show the row.
    void scrollRowToVisible(int row);

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] bool acceptsFirstResponder() const override { return true; }
    void mouseDown(const Event& event) override;
    void keyDown(const Event& event) override;
    void layout() override;
    void clipViewDidScroll(const Rect& visibleRect) override;
    void viewDidMoveToSuperview() override;

protected:
    // Where rows come from: the delegate here, the item tree in an outline.
    [[nodiscard]] virtual int sourceRowCount();
    [[nodiscard]] virtual std::shared_ptr<View> sourceViewForRow(int row);
    [[nodiscard]] virtual double sourceHeightOfRow(int row);
    [[nodiscard]] virtual std::shared_ptr<TableRowView> sourceRowViewForRow(int row);
    [[nodiscard]] virtual bool sourceShouldSelectRow(int row);
    virtual void sourceSelectionDidChange();
    // How far a row's content is indented.
    [[nodiscard]] virtual double indentationOfRow(int row) const;
    // Replaces the selection without asking whether the rows may be
    // selected; `lastRow` (when one of them) becomes the selected row.
    void setSelection(std::set<int> rows, int lastRow = -1);

private:
    struct Row {
        std::shared_ptr<TableRowView> rowView;
        std::shared_ptr<View> content;
        bool isPlainRowView { false };
    };

    void updateFrameSize();
    void ensureOffsets() const;
    void tileRows();
    void placeRow(int row, Row& entry);
    void recycleRow(int row, Row& entry);
    void recycleAllRows();
    [[nodiscard]] Rect visibleArea() const;
    void moveSelection(int step, bool extending);

    TableViewDelegate* delegate_ { nullptr };
    double rowHeight_ { 24 };
    std::vector<double> heights_;
    // offsets_[i] is the top of row i; offsets_[n] the total height. Valid
    // below validOffsets_.
    mutable std::vector<double> offsets_;
    mutable std::size_t validOffsets_ { 0 };
    std::map<int, Row> rows_;
    std::map<std::string, std::vector<std::shared_ptr<View>>> reusable_;
    std::map<std::string, std::function<std::shared_ptr<View>()>> factories_;
    std::vector<std::shared_ptr<TableRowView>> reusableRowViews_;
    std::set<int> selection_;
    int lastSelected_ { -1 };
    int anchor_ { -1 };
    bool allowsMultipleSelection_ { false };
    bool isTiling_ { false };
};

} // namespace quix::app
