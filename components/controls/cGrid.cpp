/*
 * Shows rows of 1-based cells in a QTableView. GridModel owns every row, column and font, GridView
 * turns mouse, key and drop events into the grid's signals, and GridDelegate paints the hover
 * tint. cGrid is the interface around them. It keeps the current row and column itself, copies
 * them into the view's selection model, and takes changes back through syncCurrentFromView;
 * m_syncingView stops the two from echoing each other. While redraw is off, appended rows, cell
 * repaints, the current-row selection and RowChange are all held back, and setRedraw(true)
 * releases them in one go.
 */
#include "components/controls/cGrid.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QElapsedTimer>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <vector>

#include "components/controls/ControlDrag.h"
#include "components/controls/OleColor.h"
#include "components/controls/cImageList.h"

namespace {
// Mouse and drop positions are reported in twips: 10 px becomes 150.
constexpr double kTwipsPerPixel = 15.0;

// Rows a grid let go of in great numbers, freed a few milliseconds at a time
// between the window's events: a hundred thousand rows freed at once would
// hold the window for longer than it may freeze. They are freed on the
// window's thread, whatever their cells hold.
class RowsFreedLater : public QObject {
public:
    // Takes rows when there is an event loop to free them from.
    static bool take(std::vector<cGridRow>& rows)
    {
        // Without an application, or off its thread, the caller frees the rows itself.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            return false;
        // A single helper, parented to the application, so it is destroyed with the application.
        static QPointer<RowsFreedLater> one;
        if (!one)
            one = new RowsFreedLater(app);
        one->m_rows.push_back(std::move(rows));
        // Reassigned so the caller is left with a defined empty vector after the move.
        rows = std::vector<cGridRow>();
        if (!one->m_timer.isActive())
            one->m_timer.start();
        return true;
    }

private:
    explicit RowsFreedLater(QObject* parent) : QObject(parent)
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &RowsFreedLater::freeSome);
    }

    void freeSome()
    {
        QElapsedTimer slice;
        slice.start();
        // Works for up to 3 ms per timer tick, popping 64 rows between clock checks and taking the
        // most recently queued batch first.
        while (!m_rows.empty() && slice.nsecsElapsed() < 3'000'000) {
            std::vector<cGridRow>& last = m_rows.back();
            for (int i = 0; i < 64 && !last.empty(); ++i)
                last.pop_back();
            if (last.empty())
                m_rows.pop_back();
        }
        // A zero-interval timer keeps firing on each pass of the event loop until everything is
        // freed.
        if (m_rows.empty())
            m_timer.stop();
    }

    std::vector<std::vector<cGridRow>> m_rows;
    QTimer m_timer;
};

// Mouse button codes: left 1, right 2, middle 4; any other button 0.
int vbButton(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

// Same codes ORed together for the buttons held: left and right gives 3.
int vbButtons(Qt::MouseButtons b)
{
    int r = 0;
    if (b & Qt::LeftButton) r |= 1;
    if (b & Qt::RightButton) r |= 2;
    if (b & Qt::MiddleButton) r |= 4;
    return r;
}

// Modifier bits: Shift 1, Ctrl 2, Alt 4; Ctrl+Shift gives 3.
int vbShift(Qt::KeyboardModifiers m)
{
    int r = 0;
    if (m & Qt::ShiftModifier) r |= 1;
    if (m & Qt::ControlModifier) r |= 2;
    if (m & Qt::AltModifier) r |= 4;
    return r;
}

// Dates and times get fixed ISO-like text, whatever the locale; an empty variant gives empty text.
QString valueText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType: return QString();
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    default: return v.toString();
    }
}
} // namespace

namespace components::detail {

using GridCellData = cGridRow::Cell;

struct GridColumnData {
    QString key;
    QString header;
    // -1 means no width was asked for, so the view's default is kept.
    int width = -1;
    bool shown = true;
};

// Holds every row. The view is told about appended rows in batches
// ("announced" rows): appends cost nothing on the view's side until the next
// flush, which happens before any other structural change, when painting is
// switched back on, or from the event loop.
class GridModel : public QAbstractTableModel {
public:
    // fonts[0] is a placeholder, so a cell font index of 0 means the grid's own font.
    explicit GridModel(cGrid* grid) : QAbstractTableModel(grid), m_grid(grid) { fonts.push_back(QFont()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // Reports only the announced rows, not rows.size(); rows appended since the last flush are
        // hidden from the view.
        return parent.isValid() ? 0 : announced;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(columns.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Model indexes are 0-based and cells are 1-based.
        const GridCellData* c = cell(index.row() + 1, index.column() + 1);
        if (!c)
            return QVariant();
        switch (role) {
        case Qt::DisplayRole:
            return valueText(c->value);
        case Qt::DecorationRole:
            if (c->icon >= 0 && m_grid->ImageList())
                return m_grid->ImageList()->ImagePixmap(c->icon);
            return QVariant();
        case Qt::FontRole:
            if (c->font > 0)
                return fonts[c->font];
            return QVariant();
        case Qt::ForegroundRole:
            if (textColour.isValid())
                return textColour;
            return QVariant();
        case Qt::CheckStateRole:
            // Read by accessibility only; the delegate draws the icon, not a check box.
            if (index.column() + 1 == m_grid->m_markColumn)
                return c->icon == m_grid->m_markedIcon ? Qt::Checked : Qt::Unchecked;
            return QVariant();
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(columns.size()))
            return columns[size_t(section)].header;
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        if (index.column() + 1 == m_grid->m_markColumn)
            return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    GridCellData* cell(int row, int col)
    {
        if (row < 1 || row > int(rows.size()) || col < 1 || col > int(columns.size()))
            return nullptr;
        return &rows[size_t(row - 1)].m_cells[size_t(col - 1)];
    }
    const GridCellData* cell(int row, int col) const { return const_cast<GridModel*>(this)->cell(row, col); }

    // Tells the view about appended rows and about cells changed while painting was held.
    void flush()
    {
        // Announces all new rows in one insert: announced 10 and 25 rows gives rows 10 to 24.
        if (announced < int(rows.size())) {
            beginInsertRows(QModelIndex(), announced, int(rows.size()) - 1);
            announced = int(rows.size());
            endInsertRows();
        }
        if (dirtyFirst >= 0) {
            // The range of held changes is cut at the last announced row, because rows past it are
            // shown fresh when they are inserted.
            const int last = std::min(dirtyLast, announced - 1);
            if (dirtyFirst <= last && !columns.empty())
                emit dataChanged(index(dirtyFirst, 0), index(last, int(columns.size()) - 1));
            dirtyFirst = dirtyLast = -1;
        }
    }

    // A cell of a row the view knows changed.
    void cellChanged(int row, int col, bool bImmediate)
    {
        const int r = row - 1;
        // Rows past announced are skipped: their content is read when they are inserted.
        if (r >= announced)
            return; // the view sees it when the row is announced
        if (bImmediate) {
            const QModelIndex i = index(r, col - 1);
            emit dataChanged(i, i);
            return;
        }
        // Held changes are kept as a single row range that grows to cover every changed row, and
        // it is sent as one dataChanged on flush.
        if (dirtyFirst < 0) {
            dirtyFirst = dirtyLast = r;
        } else {
            dirtyFirst = std::min(dirtyFirst, r);
            dirtyLast = std::max(dirtyLast, r);
        }
    }

    void appendColumn(const GridColumnData& c)
    {
        const int n = int(columns.size());
        beginInsertColumns(QModelIndex(), n, n);
        columns.push_back(c);
        // The key maps to the 1-based column number.
        keyIndex.insert(c.key, n + 1);
        for (auto& r : rows)
            r.m_cells.resize(columns.size());
        endInsertColumns();
    }

    // Not announced here; the caller schedules the flush.
    void appendRow() { rows.emplace_back(int(columns.size())); }

    void removeRowAt(int row)
    {
        // Flushes first so the view knows every row before the removal is reported with row
        // numbers that match its own.
        flush();
        beginRemoveRows(QModelIndex(), row - 1, row - 1);
        rows.erase(rows.begin() + (row - 1));
        announced = int(rows.size());
        endRemoveRows();
    }

    void clearRows()
    {
        beginResetModel();
        constexpr size_t kFreedAtOnce = 4096;
        // Up to 4096 rows are freed here; larger sets go to RowsFreedLater when it can take them,
        // otherwise they are also freed here.
        if (rows.size() <= kFreedAtOnce || !RowsFreedLater::take(rows)) {
            rows.clear();
            // shrink_to_fit frees the row storage as well as the rows.
            rows.shrink_to_fit();
        }
        announced = 0;
        dirtyFirst = dirtyLast = -1;
        endResetModel();
    }

    quint16 fontIndex(const QFont& f)
    {
        // Fonts are matched by equality and by resolve mask, so a font that only inherits a value
        // is kept apart from one that sets the same value.
        for (int i = 1; i < fonts.size(); ++i)
            if (fonts[i] == f && fonts[i].resolveMask() == f.resolveMask())
                return quint16(i);
        // With 65535 fonts stored, new fonts fall back to index 0, the grid's font, because the
        // index must fit in 16 bits.
        if (fonts.size() >= 0xFFFF)
            return 0;
        fonts.push_back(f);
        return quint16(fonts.size() - 1);
    }

    void refreshAll()
    {
        // Repaints every announced cell, for changes such as colour or icons that touch all of
        // them.
        if (announced > 0 && !columns.empty())
            emit dataChanged(index(0, 0), index(announced - 1, int(columns.size()) - 1));
    }

    std::vector<GridColumnData> columns;
    QHash<QString, int> keyIndex;
    std::vector<cGridRow> rows;
    QVector<QFont> fonts;
    QColor textColour;
    int announced = 0;
    int dirtyFirst = -1;
    int dirtyLast = -1;

private:
    cGrid* m_grid;
};

class GridView : public QTableView {
public:
    explicit GridView(cGrid* grid) : QTableView(grid), m_grid(grid)
    {
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DropOnly);
        // Tab moves on to the next control rather than from cell to cell.
        setTabKeyNavigation(false);
    }

    // Read by GridDelegate to tint that row.
    int hoverRow = -1; // row under the mouse while hot tracking, -1 none

protected:
    void mouseMoveEvent(QMouseEvent* e) override
    {
        QTableView::mouseMoveEvent(e);
        // rowAt gives -1 below the last row, which clears the tint.
        if (m_grid->HotTrack())
            setHoverRow(rowAt(int(e->position().y())));
    }

    void leaveEvent(QEvent* e) override
    {
        QTableView::leaveEvent(e);
        setHoverRow(-1);
    }

    void setHoverRow(int row)
    {
        if (row == hoverRow)
            return;
        const int old = hoverRow;
        hoverRow = row;
        // Repaints both the row that lost the tint and the row that gains it.
        for (int r : {old, row})
            if (r >= 0)
                viewport()->update(QRect(0, rowViewportPosition(r), viewport()->width(), rowHeight(r)));
    }

    void mouseReleaseEvent(QMouseEvent* e) override
    {
        QTableView::mouseReleaseEvent(e);
        // Positions are reported relative to the grid widget, not the viewport.
        const QPointF p = viewport()->mapTo(m_grid, e->position());
        emit m_grid->GridMouseUp(vbButton(e->button()), vbShift(e->modifiers()), p.x() * kTwipsPerPixel,
                                 p.y() * kTwipsPerPixel);
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        // The keys the owner acts on; with a modifier they keep their selection meaning.
        const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        switch (e->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (plain) {
                e->accept();
                // These keys go to the owner and never reach QTableView, so the view does nothing
                // with them; the shift argument is always 0.
                emit m_grid->GridKeyDown(e->key(), 0);
                return;
            }
            break;
        default:
            break;
        }
        QTableView::keyPressEvent(e);
    }

    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        QTableView::mouseDoubleClickEvent(e);
        const QModelIndex i = indexAt(e->position().toPoint());
        // Row and column are reported 1-based; a double click on empty space reports nothing.
        if (i.isValid())
            emit m_grid->GridDblClick(i.row() + 1, i.column() + 1);
    }

    void paintEvent(QPaintEvent* e) override
    {
        // Painting while redraw is off asks the owner to redraw, through RedrawNeeded.
        if (!m_grid->Redraw())
            m_grid->viewPaintedWhileHeld();
        QTableView::paintEvent(e);
    }

    bool acceptable(const QMimeData* d) const
    {
        return components::isControlDrag(d) || !cGrid::LocalFilesFromMime(d).isEmpty();
    }

    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (acceptable(e->mimeData())) {
            // Control drags are moves and file drags are copies.
            e->setDropAction(components::isControlDrag(e->mimeData()) ? Qt::MoveAction : Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
    }

    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (acceptable(e->mimeData())) {
            e->setDropAction(components::isControlDrag(e->mimeData()) ? Qt::MoveAction : Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
    }

    void dropEvent(QDropEvent* e) override
    {
        const QPointF p = viewport()->mapTo(m_grid, e->position());
        const double x = p.x() * kTwipsPerPixel;
        const double y = p.y() * kTwipsPerPixel;
        if (components::isControlDrag(e->mimeData())) {
            e->setDropAction(Qt::MoveAction);
            e->accept();
            emit m_grid->DragDrop(e->source(), x, y);
            return;
        }
        const QStringList files = cGrid::LocalFilesFromMime(e->mimeData());
        if (files.isEmpty()) {
            e->ignore();
            return;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        emit m_grid->GridOLEDragDrop(files, 1, vbButtons(e->buttons()), vbShift(e->modifiers()), x, y);
    }

private:
    cGrid* m_grid;
};

// Shades the row under the mouse when hot tracking is on.
class GridDelegate : public QStyledItemDelegate {
public:
    GridDelegate(cGrid* grid, GridView* view) : QStyledItemDelegate(view), m_grid(grid), m_view(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Highlight colour at alpha 48 under the normal painting; selected rows keep only the
        // selection colour.
        if (m_grid->HotTrack() && index.row() == m_view->hoverRow && !(option.state & QStyle::State_Selected)) {
            QColor c = option.palette.color(QPalette::Highlight);
            c.setAlpha(48);
            painter->fillRect(option.rect, c);
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The mark column shows its icon; its check state is for accessibility.
        option->features.setFlag(QStyleOptionViewItem::HasCheckIndicator, false);
    }

    bool editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&) override
    {
        // Returning false ignores every click and key on cells, so check state can't be changed
        // from the view.
        return false; // no check box to click: the owner flips marks itself
    }

private:
    cGrid* m_grid;
    GridView* m_view;
};

} // namespace components::detail

using components::detail::GridCellData;
using components::detail::GridDelegate;
using components::detail::GridModel;
using components::detail::GridView;

// ---------------------------------------------------------------- cGridCell

QString cGridCell::CellText() const { return m_grid ? m_grid->CellText(m_row, m_col) : QString(); }
// Each accessor forwards its own row and column to the grid; with no grid they give empty values,
// -1 or false.
QVariant cGridCell::CellValue() const { return m_grid ? m_grid->CellValue(m_row, m_col) : QVariant(); }
void cGridCell::setCellText(const QVariant& value)
{
    if (m_grid)
        m_grid->setCellText(m_row, m_col, value);
}
int cGridCell::CellIcon() const { return m_grid ? m_grid->CellIcon(m_row, m_col) : -1; }
void cGridCell::setCellIcon(int icon)
{
    if (m_grid)
        m_grid->setCellIcon(m_row, m_col, icon);
}
bool cGridCell::CellSelected() const { return m_grid && m_grid->CellSelected(m_row, m_col); }

// ---------------------------------------------------------------- cGrid

cGrid::cGrid(QWidget* parent)
    : QWidget(parent)
{
    // The view is given the model and delegate and set to select whole rows, one or many.
    m_model = new GridModel(this);
    m_view = new GridView(this);
    m_view->setModel(m_model);
    m_view->setItemDelegate(new GridDelegate(this, m_view));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // No cell editing and no header clicks; all changes come through the grid's own methods.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->setTextElideMode(Qt::ElideRight);
    m_view->setShowGrid(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setMinimumSectionSize(1);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->horizontalHeader()->setSectionsClickable(false);
    m_view->setCornerButtonEnabled(false);
    // Auto scroll is off, so a drag near the edge does not scroll the view.
    m_view->setAutoScroll(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Focus given to the grid goes to the table.
    setFocusProxy(m_view);

    // Any current-cell change, from the user or from code, goes through syncCurrentFromView.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex&, const QModelIndex&) { syncCurrentFromView(); });
    // A model reset replaces the selection model's state, not the object.
}

cGrid::~cGrid()
{
    // The view and model go after this object's own part is gone: they must
    // not report back into it while they are taken down.
    m_view->selectionModel()->disconnect(this);
    m_view->disconnect(this);
}

QTableView* cGrid::tableView() const { return m_view; }

int cGrid::AddColumn(const QString& key, const QString& header, int, int, int width, bool bShown)
{
    // Duplicate keys are refused and return 0; a new column returns its 1-based number.
    if (m_model->keyIndex.contains(key))
        return 0;
    m_model->appendColumn({key, header, width, bShown});
    const int c = int(m_model->columns.size());
    if (width >= 0)
        m_view->setColumnWidth(c - 1, width);
    m_view->setColumnHidden(c - 1, !bShown);
    return c;
}

int cGrid::ColumnCount() const { return int(m_model->columns.size()); }

int cGrid::ColumnIndex(const QString& key) const { return m_model->keyIndex.value(key, 0); }

QString cGrid::ColumnKey(int col) const
{
    return (col >= 1 && col <= ColumnCount()) ? m_model->columns[size_t(col - 1)].key : QString();
}

QString cGrid::ColumnHeader(int col) const
{
    return (col >= 1 && col <= ColumnCount()) ? m_model->columns[size_t(col - 1)].header : QString();
}

int cGrid::ColumnWidth(int col) const
{
    if (col < 1 || col > ColumnCount())
        return 0;
    // A hidden column reports the width given to AddColumn, which may be -1.
    return m_view->isColumnHidden(col - 1) ? m_model->columns[size_t(col - 1)].width : m_view->columnWidth(col - 1);
}

bool cGrid::ColumnVisible(int col) const
{
    return col >= 1 && col <= ColumnCount() && !m_view->isColumnHidden(col - 1);
}

int cGrid::RowCount() const { return int(m_model->rows.size()); }

bool cGrid::SetCell(int row, int col, const QVariant& text, int, std::optional<int> icon)
{
    // row may be one past the last row, which appends a row: with 5 rows, row 6 adds one.
    if (col < 1 || col > ColumnCount() || row < 1 || row > RowCount() + 1)
        return false;
    if (row == RowCount() + 1) {
        m_model->appendRow();
        // With redraw on, the new row is announced on the next pass of the event loop, so appends
        // in the same call chain are batched.
        if (m_redraw)
            schedulePendingFlush();
    }
    GridCellData* c = m_model->cell(row, col);
    c->value = text;
    // With no icon given, the cell keeps the one it has.
    if (icon)
        c->icon = *icon;
    m_model->cellChanged(row, col, m_redraw);
    return true;
}

int cGrid::AppendRows(std::vector<cGridRow>& rows)
{
    const int before = RowCount();
    // As with SetCell, a grid without columns takes no rows.
    for (cGridRow& r : rows)
        if (r.ColumnCount() == ColumnCount() && ColumnCount() > 0)
            m_model->rows.push_back(std::move(r));
    rows.clear();
    const int added = RowCount() - before;
    if (added > 0 && m_redraw)
        schedulePendingFlush();
    return added;
}

void cGrid::ClearRows()
{
    const int before = m_currentRow;
    // The reset clears the view's current index; m_syncingView stops that from reaching
    // syncCurrentFromView, so RowChange is raised once below.
    m_syncingView = true;
    m_model->clearRows();
    m_syncingView = false;
    m_currentRow = 0;
    m_currentPending = false;
    if (before != 0)
        reportRowChange();
}

void cGrid::RemoveRow(int row)
{
    if (row < 1 || row > RowCount())
        return;
    const int before = m_currentRow;
    int after = before;
    // Current row removed: the next row takes its place, or the one before if it was last. With 5
    // rows and current 5 it becomes 4; with current 4, removing row 2 gives 3.
    if (before == row)
        after = std::min(row, RowCount() - 1);
    else if (before > row)
        after = before - 1;

    // A held current row is selected in the view first, so the removal below applies to a
    // selection that matches.
    if (m_currentPending) {
        m_currentPending = false;
        flushPending();
        applyCurrentToView();
    }
    m_syncingView = true;
    m_model->removeRowAt(row);
    m_currentRow = after;
    if (m_currentRow >= 1) {
        // Move the current mark without touching the selection: a caller that
        // removes the selected rows one by one still sees the others selected.
        const int col = std::max(1, m_currentCol);
        m_view->selectionModel()->setCurrentIndex(m_model->index(m_currentRow - 1, col - 1),
                                                  QItemSelectionModel::NoUpdate);
    }
    m_syncingView = false;
    // Reported when the number changes, or when the current row itself went even if the number
    // stays.
    if (before != after || before == row)
        reportRowChange();
}

long cGrid::RowData(int row) const
{
    return (row >= 1 && row <= RowCount()) ? m_model->rows[size_t(row - 1)].m_data : 0;
}

void cGrid::setRowData(int row, long data)
{
    if (row >= 1 && row <= RowCount())
        m_model->rows[size_t(row - 1)].m_data = data;
}

QString cGrid::CellText(int row, int col) const
{
    const GridCellData* c = m_model->cell(row, col);
    return c ? valueText(c->value) : QString();
}

QVariant cGrid::CellValue(int row, int col) const
{
    const GridCellData* c = m_model->cell(row, col);
    return c ? c->value : QVariant();
}

void cGrid::setCellText(int row, int col, const QVariant& value)
{
    if (GridCellData* c = m_model->cell(row, col)) {
        c->value = value;
        m_model->cellChanged(row, col, m_redraw);
    }
}

int cGrid::CellIcon(int row, int col) const
{
    const GridCellData* c = m_model->cell(row, col);
    return c ? c->icon : -1;
}

void cGrid::setCellIcon(int row, int col, int icon)
{
    if (GridCellData* c = m_model->cell(row, col)) {
        c->icon = icon;
        m_model->cellChanged(row, col, m_redraw);
    }
}

bool cGrid::CellSelected(int row, int col) const
{
    if (!m_model->cell(row, col))
        return false;
    // A row the view has not been told about uses the held current row as its selection.
    if (row > m_model->announced)
        return m_currentPending && row == m_currentRow;
    return m_view->selectionModel()->isRowSelected(row - 1, QModelIndex());
}

QFont cGrid::CellFont(int row, int col) const
{
    const GridCellData* c = m_model->cell(row, col);
    if (c && c->font > 0)
        return m_model->fonts[c->font];
    return m_view->font();
}

void cGrid::setCellFont(int row, int col, const QFont& font)
{
    if (GridCellData* c = m_model->cell(row, col)) {
        // The grid's own font is stored as "none", so the cell keeps following the grid.
        c->font = font == m_view->font() ? 0 : m_model->fontIndex(font);
        m_model->cellChanged(row, col, m_redraw);
    }
}

void cGrid::setSelectedRow(int row)
{
    if (row < 1 || row > RowCount())
        return;
    // Selects the whole row and keeps the current column, or uses column 1 when there is none.
    setCurrent(row, std::max(1, m_currentCol), true);
}

void cGrid::setSelectedCol(int col)
{
    if (col < 1 || col > ColumnCount())
        return;
    m_currentCol = col;
    if (m_currentRow >= 1)
        applyCurrentToView();
}

void cGrid::setCurrent(int row, int col, bool bSelectRow)
{
    const int before = m_currentRow;
    m_currentRow = row;
    m_currentCol = col;
    // Without bSelectRow only the stored position changes; the view's selection stays as it was.
    if (bSelectRow)
        applyCurrentToView();
    if (before != row)
        reportRowChange();
}

void cGrid::applyCurrentToView()
{
    m_currentPending = false;
    if (!m_redraw && m_currentRow > m_model->announced) {
        // The row is not shown yet: select it when painting resumes, so that a
        // bulk fill that moves the current row does not announce rows one by one.
        m_currentPending = true;
        return;
    }
    // Flushes so the target row exists in the view before it is selected.
    flushPending();
    if (m_currentRow < 1 || m_currentRow > m_model->announced)
        return;
    const QModelIndex i = m_model->index(m_currentRow - 1, std::max(1, m_currentCol) - 1);
    // Guarded so the currentChanged signal this raises is not taken back as a user change.
    m_syncingView = true;
    m_view->selectionModel()->setCurrentIndex(
        i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_syncingView = false;
    // Scrolling only while redraw is on; setRedraw(true) scrolls once at the end.
    if (m_redraw)
        m_view->scrollTo(i);
}

void cGrid::syncCurrentFromView()
{
    if (m_syncingView)
        return;
    const QModelIndex i = m_view->selectionModel()->currentIndex();
    const int before = m_currentRow;
    if (i.isValid()) {
        m_currentRow = i.row() + 1;
        m_currentCol = i.column() + 1;
    } else {
        // With no current index the row becomes 0 and the column keeps its last value.
        m_currentRow = 0;
    }
    if (before != m_currentRow)
        reportRowChange();
}

void cGrid::reportRowChange()
{
    // While redraw is off, any number of changes collapse into one RowChange carrying the final
    // values when redraw resumes.
    if (!m_redraw) {
        m_rowChangeHeld = true;
        return;
    }
    emit RowChange(m_currentRow, m_currentCol);
}

void cGrid::setRedraw(bool bRedraw)
{
    m_redraw = bRedraw;
    if (bRedraw) {
        m_redrawNeededSent = false;
        // Order matters: rows are announced before the held current row is selected, and RowChange
        // comes last so handlers see the grid in its final state.
        flushPending();
        if (m_currentPending)
            applyCurrentToView();
        else if (m_currentRow >= 1)
            m_view->scrollTo(m_model->index(m_currentRow - 1, std::max(1, m_currentCol) - 1));
        m_view->viewport()->update();
        if (m_rowChangeHeld) {
            m_rowChangeHeld = false;
            emit RowChange(m_currentRow, m_currentCol);
        }
    }
}

void cGrid::flushPending()
{
    m_model->flush();
}

void cGrid::schedulePendingFlush()
{
    if (m_flushQueued)
        return;
    // One flush is queued however many rows are added; it is skipped if redraw was turned off
    // meanwhile, and setRedraw(true) flushes then.
    m_flushQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_flushQueued = false;
        if (m_redraw)
            flushPending();
    });
}

void cGrid::viewPaintedWhileHeld()
{
    // Sent once while redraw is off; setRedraw(true) arms it again.
    if (m_redrawNeededSent)
        return;
    m_redrawNeededSent = true;
    // Queued so the signal is not raised from inside paintEvent, and dropped if redraw came back
    // on first.
    QMetaObject::invokeMethod(this, [this] {
        if (!m_redraw)
            emit RedrawNeeded(0);
    }, Qt::QueuedConnection);
}

int cGrid::RowHeight() const { return m_view->verticalHeader()->defaultSectionSize(); }

void cGrid::setRowHeight(int height)
{
    // Zero and negative heights are ignored.
    if (height > 0)
        m_view->verticalHeader()->setDefaultSectionSize(height);
}

void cGrid::setImageList(cImageList* list)
{
    // The old list's Changed connection is removed, so it no longer repaints this grid.
    if (m_imageList)
        disconnect(m_imageList, nullptr, this, nullptr);
    m_imageList = list;
    if (list) {
        connect(list, &cImageList::Changed, this, [this] { m_model->refreshAll(); });
        m_view->setIconSize(list->ImageSize());
    }
    m_model->refreshAll();
}

bool cGrid::GridLines() const { return m_view->showGrid(); }
void cGrid::setGridLines(bool on) { m_view->setShowGrid(on); }

void cGrid::setHotTrack(bool on)
{
    m_hotTrack = on;
    m_view->setMouseTracking(on);
    m_view->viewport()->setAttribute(Qt::WA_Hover, on);
}

void cGrid::setDisplayColour(quint32 colour)
{
    // The colour goes through oleColour with the view's palette, and every cell is repainted.
    m_model->textColour = components::oleColour(colour, m_view->palette());
    m_model->refreshAll();
}

void cGrid::setBackColor(quint32 colour)
{
    QPalette p = m_view->palette();
    p.setColor(QPalette::Base, components::oleColour(colour, p));
    m_view->setPalette(p);
}

void cGrid::setGridBackgroundPicture(const QPixmap& picture)
{
    QPalette p = m_view->palette();
    if (picture.isNull())
        p.setBrush(QPalette::Base, palette().brush(QPalette::Base));
    else
        p.setBrush(QPalette::Base, QBrush(picture));
    m_view->setPalette(p);
}

QStringList cGrid::LocalFilesFromMime(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& u : data->urls())
        if (u.isLocalFile() && !u.toLocalFile().isEmpty())
            files << u.toLocalFile();
    return files;
}
