#include "Platform/UI/TableView.h"

#include "Platform/UI/Color.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ScrollView.h"

#include <algorithm>

namespace quix::app {

TableRowView::TableRowView()
{
    setAutoresizesSubviews(false);
}

TableRowView::~TableRowView() = default;

void TableRowView::setSelected(bool selected)
{
    if (selected == isSelected_)
        return;
    isSelected_ = selected;
    setNeedsDisplay();
}

void TableRowView::draw(const Rect&, GraphicsContext& context)
{
    if (!isSelected_)
        return;
    context.setFillColor(Color::fromHex(0x0a64d8, 0.25));
    context.fillRect(bounds());
}

TableViewDelegate::~TableViewDelegate() = default;

double TableViewDelegate::heightOfRow(TableView& table, int)
{
    return table.rowHeight();
}

std::shared_ptr<TableRowView> TableViewDelegate::rowViewForRow(TableView&, int)
{
    return nullptr;
}

bool TableViewDelegate::shouldSelectRow(TableView&, int)
{
    return true;
}

void TableViewDelegate::selectionDidChange(TableView&) { }
void TableViewDelegate::didAddRowView(TableView&, TableRowView&, int) { }
void TableViewDelegate::didRemoveRowView(TableView&, TableRowView&, int) { }

TableView::TableView()
{
    setAutoresizesSubviews(false);
    offsets_.assign(1, 0);
    validOffsets_ = 1;
}

TableView::~TableView() = default;

void TableView::setDelegate(TableViewDelegate* delegate)
{
    delegate_ = delegate;
    reloadData();
}

void TableView::reloadData()
{
    recycleAllRows();
    heights_.clear();
    noteNumberOfRowsChanged();
}

void TableView::noteNumberOfRowsChanged()
{
    const int count = std::max(0, sourceRowCount());
    const std::size_t kept = std::min(heights_.size(), static_cast<std::size_t>(count));
    for (auto it = rows_.lower_bound(count); it != rows_.end();) {
        recycleRow(it->first, it->second);
        it = rows_.erase(it);
    }
    heights_.resize(kept);
    heights_.reserve(static_cast<std::size_t>(count));
    for (int row = static_cast<int>(kept); row < count; ++row)
        heights_.push_back(std::max(0.0, sourceHeightOfRow(row)));
    offsets_.resize(heights_.size() + 1);
    validOffsets_ = std::min(validOffsets_, kept + 1);
    std::set<int> selection;
    for (int row : selection_) {
        if (row < count)
            selection.insert(row);
    }
    if (selection != selection_)
        setSelection(std::move(selection));
    updateFrameSize();
    tileRows();
}

void TableView::noteHeightOfRowsWithIndexesChanged(const std::set<int>& rows)
{
    bool changed = false;
    for (int row : rows) {
        if (row < 0 || row >= numberOfRows())
            continue;
        const double height = std::max(0.0, sourceHeightOfRow(row));
        if (height == heights_[static_cast<std::size_t>(row)])
            continue;
        heights_[static_cast<std::size_t>(row)] = height;
        validOffsets_ = std::min(validOffsets_, static_cast<std::size_t>(row) + 1);
        changed = true;
    }
    if (!changed)
        return;
    updateFrameSize();
    for (auto& [row, entry] : rows_)
        placeRow(row, entry);
    tileRows();
}

void TableView::setRowHeight(double height)
{
    rowHeight_ = height;
    reloadData();
}

void TableView::ensureOffsets() const
{
    for (std::size_t i = validOffsets_; i < offsets_.size(); ++i)
        offsets_[i] = offsets_[i - 1] + heights_[i - 1];
    validOffsets_ = offsets_.size();
}

Rect TableView::rectOfRow(int row) const
{
    if (row < 0 || row >= numberOfRows())
        return {};
    ensureOffsets();
    const auto index = static_cast<std::size_t>(row);
    return { 0, offsets_[index], bounds().width(), heights_[index] };
}

int TableView::rowAtPoint(Point point) const
{
    if (point.x < 0 || point.x >= bounds().width())
        return -1;
    const RowRange range = rowsInRect({ point.x, point.y, 0, 0 });
    if (range.first >= range.end)
        return -1;
    return range.first;
}

TableView::RowRange TableView::rowsInRect(const Rect& rect) const
{
    ensureOffsets();
    const auto count = static_cast<std::ptrdiff_t>(heights_.size());
    const double top = std::max(0.0, rect.minY());
    const double bottom = rect.maxY();
    if (count == 0 || bottom < 0 || top >= offsets_.back())
        return {};
    const auto begin = offsets_.begin();
    // The first row whose bottom is below the top of the rectangle, to the
    // first whose top is at or below its bottom (a point meets one row).
    const auto first = std::upper_bound(begin + 1, begin + count + 1, top) - (begin + 1);
    const auto end = std::lower_bound(begin + first, begin + count, bottom) - begin;
    return { static_cast<int>(first), static_cast<int>(std::max(end, first + 1)) };
}

TableRowView* TableView::rowViewAtRow(int row) const
{
    const auto it = rows_.find(row);
    return it == rows_.end() ? nullptr : it->second.rowView.get();
}

View* TableView::viewAtRow(int row) const
{
    const auto it = rows_.find(row);
    return it == rows_.end() ? nullptr : it->second.content.get();
}

TableView::RowRange TableView::rowsWithViews() const
{
    if (rows_.empty())
        return {};
    return { rows_.begin()->first, rows_.rbegin()->first + 1 };
}

std::shared_ptr<View> TableView::makeView(const std::string& identifier)
{
    if (auto it = reusable_.find(identifier); it != reusable_.end() && !it->second.empty()) {
        auto view = std::move(it->second.back());
        it->second.pop_back();
        return view;
    }
    const auto factory = factories_.find(identifier);
    if (factory == factories_.end())
        return nullptr;
    auto view = factory->second();
    if (view)
        view->setIdentifier(identifier);
    return view;
}

void TableView::registerViewFactory(const std::string& identifier, std::function<std::shared_ptr<View>()> factory)
{
    factories_[identifier] = std::move(factory);
}

int TableView::selectedRow() const
{
    if (selection_.contains(lastSelected_))
        return lastSelected_;
    return selection_.empty() ? -1 : *selection_.rbegin();
}

void TableView::selectRowIndexes(const std::set<int>& rows, Extend extend)
{
    std::set<int> selection = extend == Extend::Yes ? selection_ : std::set<int> {};
    int last = -1;
    for (int row : rows) {
        if (row < 0 || row >= numberOfRows() || !sourceShouldSelectRow(row))
            continue;
        if (!allowsMultipleSelection_)
            selection.clear();
        selection.insert(row);
        last = row;
    }
    if (last >= 0) {
        lastSelected_ = last;
        anchor_ = last;
    }
    if (selection != selection_)
        setSelection(std::move(selection));
}

void TableView::deselectAll()
{
    if (!selection_.empty())
        setSelection({});
}

void TableView::setSelection(std::set<int> rows, int lastRow)
{
    if (rows.contains(lastRow)) {
        lastSelected_ = lastRow;
        anchor_ = lastRow;
    }
    if (rows.empty()) {
        lastSelected_ = -1;
        anchor_ = -1;
    }
    for (auto& [row, entry] : rows_)
        entry.rowView->setSelected(rows.contains(row));
    selection_ = std::move(rows);
    sourceSelectionDidChange();
}

void TableView::scrollRowToVisible(int row)
{
    auto* clip = dynamic_cast<ClipView*>(superview());
    if (!clip || row < 0 || row >= numberOfRows())
        return;
    const Rect rowRect = convertTo(rectOfRow(row), clip);
    const Rect visible = clip->bounds();
    const EdgeInsets insets = clip->contentInsets();
    const double visibleTop = visible.minY() + insets.top;
    const double visibleBottom = visible.maxY() - insets.bottom;
    Point origin = visible.origin;
    if (rowRect.minY() < visibleTop)
        origin.y = rowRect.minY() - insets.top;
    else if (rowRect.maxY() > visibleBottom)
        origin.y = rowRect.maxY() + insets.bottom - visible.height();
    else
        return;
    if (auto* scrollView = dynamic_cast<ScrollView*>(clip->superview()))
        scrollView->scrollTo(origin);
    else
        clip->scrollTo(origin);
}

void TableView::mouseDown(const Event& event)
{
    const int row = rowAtPoint(convert(event.locationInWindow(), nullptr));
    if (row < 0) {
        deselectAll();
        return;
    }
    const ModifierFlags flags = event.modifierFlags();
    if (allowsMultipleSelection_ && flags.contains(ModifierFlags::command)) {
        if (selection_.contains(row)) {
            auto selection = selection_;
            selection.erase(row);
            setSelection(std::move(selection));
            // The keys go on from the row clicked, selected or not.
            if (!selection_.empty()) {
                anchor_ = row;
                lastSelected_ = row;
            }
            return;
        }
        selectRowIndexes({ row }, Extend::Yes);
        return;
    }
    if (allowsMultipleSelection_ && flags.contains(ModifierFlags::shift) && anchor_ >= 0) {
        const int anchor = anchor_;
        std::set<int> range;
        for (int r = std::min(anchor, row); r <= std::max(anchor, row); ++r)
            range.insert(r);
        selectRowIndexes(range);
        anchor_ = anchor;
        lastSelected_ = row;
        return;
    }
    selectRowIndexes({ row });
}

void TableView::keyDown(const Event& event)
{
    const bool extending = allowsMultipleSelection_ && event.modifierFlags().contains(ModifierFlags::shift);
    switch (event.keyCode()) {
    case KeyCode::upArrow: moveSelection(-1, extending); return;
    case KeyCode::downArrow: moveSelection(1, extending); return;
    case KeyCode::home:
        if (numberOfRows() > 0)
            scrollRowToVisible(0);
        return;
    case KeyCode::end:
        if (numberOfRows() > 0)
            scrollRowToVisible(numberOfRows() - 1);
        return;
    default: View::keyDown(event);
    }
}

void TableView::moveSelection(int step, bool extending)
{
    const int count = numberOfRows();
    if (count == 0)
        return;
    int row = lastSelected_ >= 0 && lastSelected_ < count ? lastSelected_ : selectedRow();
    // Skips rows the delegate will not select.
    do {
        row = row < 0 ? (step > 0 ? 0 : count - 1) : row + step;
    } while (row >= 0 && row < count && !sourceShouldSelectRow(row));
    if (row < 0 || row >= count)
        return;
    if (extending && anchor_ >= 0) {
        const int anchor = anchor_;
        std::set<int> range;
        for (int r = std::min(anchor, row); r <= std::max(anchor, row); ++r)
            range.insert(r);
        selectRowIndexes(range);
        anchor_ = anchor;
        lastSelected_ = row;
    } else {
        selectRowIndexes({ row });
    }
    scrollRowToVisible(row);
}

void TableView::layout()
{
    updateFrameSize();
    tileRows();
}

void TableView::clipViewDidScroll(const Rect&)
{
    tileRows();
}

void TableView::viewDidMoveToSuperview()
{
    updateFrameSize();
    tileRows();
}

void TableView::updateFrameSize()
{
    ensureOffsets();
    Size size { frame().size.width, offsets_.back() };
    if (auto* clip = dynamic_cast<ClipView*>(superview())) {
        const EdgeInsets insets = clip->contentInsets();
        size.width = std::max(0.0, clip->bounds().width() - insets.left - insets.right);
    }
    if (size == frame().size)
        return;
    const bool widthChanged = size.width != frame().size.width;
    setFrameSize(size);
    if (widthChanged) {
        for (auto& [row, entry] : rows_)
            placeRow(row, entry);
    }
    if (auto* clip = dynamic_cast<ClipView*>(superview())) {
        if (auto* scrollView = dynamic_cast<ScrollView*>(clip->superview()))
            scrollView->reflectScrolledClipView(*clip);
    }
}

Rect TableView::visibleArea() const
{
    if (auto* clip = dynamic_cast<ClipView*>(superview()))
        return convert(clip->bounds(), clip).intersection(bounds());
    return visibleRect();
}

void TableView::tileRows()
{
    // Adding and removing row views may lay out and come back here.
    if (isTiling_)
        return;
    isTiling_ = true;
    const Rect area = visibleArea();
    RowRange range = area.isEmpty() ? RowRange {} : rowsInRect(area);
    range.first = std::max(0, range.first);
    range.end = std::min(numberOfRows(), range.end);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->first >= range.first && it->first < range.end) {
            ++it;
            continue;
        }
        recycleRow(it->first, it->second);
        it = rows_.erase(it);
    }
    for (int row = range.first; row < range.end; ++row) {
        if (rows_.contains(row))
            continue;
        Row entry;
        entry.rowView = sourceRowViewForRow(row);
        if (!entry.rowView) {
            entry.isPlainRowView = true;
            if (!reusableRowViews_.empty()) {
                entry.rowView = std::move(reusableRowViews_.back());
                reusableRowViews_.pop_back();
            } else {
                entry.rowView = std::make_shared<TableRowView>();
            }
        }
        entry.content = sourceViewForRow(row);
        entry.rowView->setSelected(selection_.contains(row));
        placeRow(row, entry);
        if (entry.content)
            entry.rowView->addSubview(entry.content);
        addSubview(entry.rowView);
        auto& placed = rows_.emplace(row, std::move(entry)).first->second;
        if (delegate_)
            delegate_->didAddRowView(*this, *placed.rowView, row);
    }
    isTiling_ = false;
}

void TableView::placeRow(int row, Row& entry)
{
    const Rect rect = rectOfRow(row);
    entry.rowView->setFrame(rect);
    if (entry.content) {
        const double indent = std::min(rect.width(), indentationOfRow(row));
        entry.content->setFrame({ indent, 0, rect.width() - indent, rect.height() });
    }
}

void TableView::recycleRow(int row, Row& entry)
{
    if (delegate_)
        delegate_->didRemoveRowView(*this, *entry.rowView, row);
    entry.rowView->removeFromSuperview();
    if (entry.content) {
        entry.content->removeFromSuperview();
        if (!entry.content->identifier().empty())
            reusable_[entry.content->identifier()].push_back(std::move(entry.content));
    }
    if (entry.isPlainRowView)
        reusableRowViews_.push_back(std::move(entry.rowView));
}

void TableView::recycleAllRows()
{
    for (auto& [row, entry] : rows_)
        recycleRow(row, entry);
    rows_.clear();
}

int TableView::sourceRowCount()
{
    return delegate_ ? delegate_->numberOfRows(*this) : 0;
}

std::shared_ptr<View> TableView::sourceViewForRow(int row)
{
    return delegate_ ? delegate_->viewForRow(*this, row) : nullptr;
}

double TableView::sourceHeightOfRow(int row)
{
    return delegate_ ? delegate_->heightOfRow(*this, row) : rowHeight_;
}

std::shared_ptr<TableRowView> TableView::sourceRowViewForRow(int row)
{
    return delegate_ ? delegate_->rowViewForRow(*this, row) : nullptr;
}

bool TableView::sourceShouldSelectRow(int row)
{
    return delegate_ ? delegate_->shouldSelectRow(*this, row) : true;
}

void TableView::sourceSelectionDidChange()
{
    if (delegate_)
        delegate_->selectionDidChange(*this);
}

double TableView::indentationOfRow(int) const
{
    return 0;
}

} // namespace quix::app
