#include "Platform/UI/OutlineView.h"

#include "Platform/UI/Event.h"

#include <algorithm>

namespace quix::app {

OutlineViewDelegate::~OutlineViewDelegate() = default;

double OutlineViewDelegate::heightOfRowByItem(OutlineView& outline, OutlineItem)
{
    return outline.rowHeight();
}

std::shared_ptr<TableRowView> OutlineViewDelegate::rowViewForItem(OutlineView&, OutlineItem)
{
    return nullptr;
}

bool OutlineViewDelegate::shouldSelectItem(OutlineView&, OutlineItem)
{
    return true;
}

bool OutlineViewDelegate::shouldExpandItem(OutlineView&, OutlineItem)
{
    return true;
}

bool OutlineViewDelegate::shouldCollapseItem(OutlineView&, OutlineItem)
{
    return true;
}

void OutlineViewDelegate::itemWillExpand(OutlineView&, OutlineItem) { }
void OutlineViewDelegate::itemDidExpand(OutlineView&, OutlineItem) { }
void OutlineViewDelegate::itemWillCollapse(OutlineView&, OutlineItem) { }
void OutlineViewDelegate::itemDidCollapse(OutlineView&, OutlineItem) { }
void OutlineViewDelegate::selectionDidChange(OutlineView&) { }

OutlineView::OutlineView() = default;

OutlineView::~OutlineView() = default;

void OutlineView::setOutlineDelegate(OutlineViewDelegate* delegate)
{
    outlineDelegate_ = delegate;
    expanded_.clear();
    rebuildRows();
    reloadData();
}

void OutlineView::reloadItems()
{
    rebuildRows();
    // Items gone from the tree are no longer expanded.
    std::set<OutlineItem> present;
    for (const Entry& entry : entries_)
        present.insert(entry.item);
    std::erase_if(expanded_, [&](OutlineItem item) { return !present.contains(item); });
    rebuildRows();
    reloadData();
}

OutlineItem OutlineView::itemAtRow(int row) const
{
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return nullptr;
    return entries_[static_cast<std::size_t>(row)].item;
}

int OutlineView::rowForItem(OutlineItem item) const
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.item == item; });
    return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

int OutlineView::levelForRow(int row) const
{
    if (row < 0 || row >= static_cast<int>(entries_.size()))
        return -1;
    return entries_[static_cast<std::size_t>(row)].level;
}

int OutlineView::levelForItem(OutlineItem item) const
{
    return levelForRow(rowForItem(item));
}

OutlineItem OutlineView::parentForItem(OutlineItem item) const
{
    const int row = rowForItem(item);
    return row < 0 ? nullptr : entries_[static_cast<std::size_t>(row)].parent;
}

void OutlineView::expandItem(OutlineItem item, Children children)
{
    const auto selected = selectedItems();
    const OutlineItem last = itemAtRow(selectedRow());
    const auto before = expanded_;
    expand(item, children == Children::Expand);
    if (expanded_ != before)
        rowsDidChange(selected, last);
}

void OutlineView::collapseItem(OutlineItem item, Children children)
{
    const auto selected = selectedItems();
    const OutlineItem last = itemAtRow(selectedRow());
    const auto before = expanded_;
    collapse(item, children == Children::Expand);
    if (expanded_ != before)
        rowsDidChange(selected, last);
}

void OutlineView::expand(OutlineItem item, bool withChildren)
{
    if (!outlineDelegate_ || !item || !outlineDelegate_->isItemExpandable(*this, item))
        return;
    if (!expanded_.contains(item)) {
        if (!outlineDelegate_->shouldExpandItem(*this, item))
            return;
        outlineDelegate_->itemWillExpand(*this, item);
        expanded_.insert(item);
        rebuildRows();
        outlineDelegate_->itemDidExpand(*this, item);
    }
    if (!withChildren)
        return;
    const int count = outlineDelegate_->numberOfChildren(*this, item);
    for (int i = 0; i < count; ++i)
        expand(outlineDelegate_->child(*this, i, item), true);
}

void OutlineView::collapse(OutlineItem item, bool withChildren)
{
    if (!outlineDelegate_ || !item)
        return;
    if (withChildren && expanded_.contains(item)) {
        const int count = outlineDelegate_->numberOfChildren(*this, item);
        for (int i = 0; i < count; ++i)
            collapse(outlineDelegate_->child(*this, i, item), true);
    }
    if (!expanded_.contains(item) || !outlineDelegate_->shouldCollapseItem(*this, item))
        return;
    outlineDelegate_->itemWillCollapse(*this, item);
    expanded_.erase(item);
    rebuildRows();
    outlineDelegate_->itemDidCollapse(*this, item);
}

void OutlineView::setIndentationPerLevel(double points)
{
    indentationPerLevel_ = points;
    reloadData();
}

void OutlineView::keyDown(const Event& event)
{
    const OutlineItem item = itemAtRow(selectedRow());
    switch (event.keyCode()) {
    case KeyCode::rightArrow:
        if (item)
            expandItem(item, event.modifierFlags().contains(ModifierFlags::option) ? Children::Expand : Children::Stay);
        return;
    case KeyCode::leftArrow:
        if (!item)
            return;
        if (isItemExpanded(item)) {
            collapseItem(item, event.modifierFlags().contains(ModifierFlags::option) ? Children::Expand : Children::Stay);
            return;
        }
        // A collapsed row steps out to its parent.
        if (const int parentRow = rowForItem(parentForItem(item)); parentRow >= 0) {
            selectRowIndexes({ parentRow });
            scrollRowToVisible(parentRow);
        }
        return;
    default: TableView::keyDown(event);
    }
}

int OutlineView::sourceRowCount()
{
    return static_cast<int>(entries_.size());
}

std::shared_ptr<View> OutlineView::sourceViewForRow(int row)
{
    return outlineDelegate_ ? outlineDelegate_->viewForItem(*this, itemAtRow(row)) : nullptr;
}

double OutlineView::sourceHeightOfRow(int row)
{
    return outlineDelegate_ ? outlineDelegate_->heightOfRowByItem(*this, itemAtRow(row)) : rowHeight();
}

std::shared_ptr<TableRowView> OutlineView::sourceRowViewForRow(int row)
{
    return outlineDelegate_ ? outlineDelegate_->rowViewForItem(*this, itemAtRow(row)) : nullptr;
}

bool OutlineView::sourceShouldSelectRow(int row)
{
    return outlineDelegate_ ? outlineDelegate_->shouldSelectItem(*this, itemAtRow(row)) : true;
}

void OutlineView::sourceSelectionDidChange()
{
    // The rows move under the selection while they are rebuilt; the
    // selected items stay, and that is no change.
    if (outlineDelegate_ && !isRebuilding_)
        outlineDelegate_->selectionDidChange(*this);
}

double OutlineView::indentationOfRow(int row) const
{
    return std::max(0, levelForRow(row)) * indentationPerLevel_;
}

void OutlineView::rebuildRows()
{
    std::vector<Entry> rows;
    if (outlineDelegate_)
        appendChildren(nullptr, 0, rows);
    entries_ = std::move(rows);
}

void OutlineView::appendChildren(OutlineItem parent, int level, std::vector<Entry>& rows)
{
    const int count = outlineDelegate_->numberOfChildren(*this, parent);
    for (int i = 0; i < count; ++i) {
        const OutlineItem item = outlineDelegate_->child(*this, i, parent);
        rows.push_back({ item, parent, level });
        if (expanded_.contains(item))
            appendChildren(item, level + 1, rows);
    }
}

void OutlineView::rowsDidChange(const std::vector<OutlineItem>& selectedBefore, OutlineItem lastSelectedBefore)
{
    isRebuilding_ = true;
    reloadData();
    std::set<int> rows;
    for (OutlineItem item : selectedBefore) {
        if (const int row = rowForItem(item); row >= 0)
            rows.insert(row);
    }
    setSelection(rows, rowForItem(lastSelectedBefore));
    isRebuilding_ = false;
    // Items whose rows went under a collapsed parent left the selection.
    if (rows.size() != selectedBefore.size())
        sourceSelectionDidChange();
}

std::vector<OutlineItem> OutlineView::selectedItems() const
{
    std::vector<OutlineItem> items;
    for (int row : selectedRowIndexes())
        items.push_back(itemAtRow(row));
    return items;
}

} // namespace quix::app
