#pragma once

// A table of a tree of items: each expanded item's children follow it as
// rows, indented one level deeper. Items are the delegate's own pointers,
// compared by identity; null is the invisible root.
//
// Expanding and collapsing tell the delegate before and after; collapsing
// an item takes its descendants' rows out of the selection.

#include "Platform/UI/TableView.h"

#include <set>
#include <vector>

namespace quix::app {

class OutlineView;
using OutlineItem = const void*;

// Must outlive its use by the outline (clear it before it goes).
class OutlineViewDelegate {
public:
    virtual ~OutlineViewDelegate();

    [[nodiscard]] virtual int numberOfChildren(OutlineView& outline, OutlineItem item) = 0;
    [[nodiscard]] virtual OutlineItem child(OutlineView& outline, int index, OutlineItem item) = 0;
    [[nodiscard]] virtual bool isItemExpandable(OutlineView& outline, OutlineItem item) = 0;
    [[nodiscard]] virtual std::shared_ptr<View> viewForItem(OutlineView& outline, OutlineItem item) = 0;
    [[nodiscard]] virtual double heightOfRowByItem(OutlineView& outline, OutlineItem item);
    [[nodiscard]] virtual std::shared_ptr<TableRowView> rowViewForItem(OutlineView& outline, OutlineItem item);
    [[nodiscard]] virtual bool shouldSelectItem(OutlineView& outline, OutlineItem item);
    [[nodiscard]] virtual bool shouldExpandItem(OutlineView& outline, OutlineItem item);
    [[nodiscard]] virtual bool shouldCollapseItem(OutlineView& outline, OutlineItem item);
    virtual void itemWillExpand(OutlineView& outline, OutlineItem item);
    virtual void itemDidExpand(OutlineView& outline, OutlineItem item);
    virtual void itemWillCollapse(OutlineView& outline, OutlineItem item);
    virtual void itemDidCollapse(OutlineView& outline, OutlineItem item);
    virtual void selectionDidChange(OutlineView& outline);
};

class OutlineView : public TableView {
public:
    OutlineView();
    ~OutlineView() override;

    [[nodiscard]] OutlineViewDelegate* outlineDelegate() const { return outlineDelegate_; }
    void setOutlineDelegate(OutlineViewDelegate* delegate);

    // Asks for the whole tree again, keeping expanded items that remain.
    void reloadItems();

    // The item of a row (null outside the rows) and the row of an item (-1
    // when it has none: unknown, or under a collapsed parent).
    [[nodiscard]] OutlineItem itemAtRow(int row) const;
    [[nodiscard]] int rowForItem(OutlineItem item) const;
    // 0 for the root's children.
    [[nodiscard]] int levelForRow(int row) const;
    [[nodiscard]] int levelForItem(OutlineItem item) const;
    [[nodiscard]] OutlineItem parentForItem(OutlineItem item) const;

    [[nodiscard]] bool isItemExpanded(OutlineItem item) const { return expanded_.contains(item); }
    enum class Children { Stay, Expand };
    void expandItem(OutlineItem item, Children children = Children::Stay);
    void collapseItem(OutlineItem item, Children children = Children::Stay);

    [[nodiscard]] double indentationPerLevel() const { return indentationPerLevel_; }
    void setIndentationPerLevel(double points);

    void keyDown(const Event& event) override;

protected:
    [[nodiscard]] int sourceRowCount() override;
    [[nodiscard]] std::shared_ptr<View> sourceViewForRow(int row) override;
    [[nodiscard]] double sourceHeightOfRow(int row) override;
    [[nodiscard]] std::shared_ptr<TableRowView> sourceRowViewForRow(int row) override;
    [[nodiscard]] bool sourceShouldSelectRow(int row) override;
    void sourceSelectionDidChange() override;
    [[nodiscard]] double indentationOfRow(int row) const override;

private:
    struct Entry {
        OutlineItem item;
        OutlineItem parent;
        int level;
    };

    void rebuildRows();
    void appendChildren(OutlineItem parent, int level, std::vector<Entry>& rows);
    // Shows the rebuilt rows, carrying the selected items over to their
    // new rows.
    void rowsDidChange(const std::vector<OutlineItem>& selectedBefore, OutlineItem lastSelectedBefore);
    [[nodiscard]] std::vector<OutlineItem> selectedItems() const;
    void expand(OutlineItem item, bool withChildren);
    void collapse(OutlineItem item, bool withChildren);

    OutlineViewDelegate* outlineDelegate_ { nullptr };
    std::vector<Entry> entries_;
    std::set<OutlineItem> expanded_;
    double indentationPerLevel_ { 16 };
    bool isRebuilding_ { false };
};

} // namespace quix::app
