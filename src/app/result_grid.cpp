#include "app/result_grid.h"

#include <algorithm>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QTimer>

#include "app/assistive_events.h"
#include "platform/paths.h"
#include "search/result_list.h"

namespace kelvane {
namespace {

QString Decoded(std::string_view bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// Draws a row as its text alone: the checked state is for assistive technology, the keep mark shows
// in the text.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features &= ~QStyleOptionViewItem::HasCheckIndicator;
    }
};

}  // namespace

ResultListModel::ResultListModel(ResultList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), shownRows_(list.RowCount()) {
    list_.rowChanged = [this](int row) { rowChanged(row); };
    list_.rowsChanged = [this] { rowsChanged(); };
}

ResultListModel::~ResultListModel() {
    list_.rowChanged = nullptr;
    list_.rowsChanged = nullptr;
}

int ResultListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    // Until the next flush the views may still ask for rows the list has just dropped.
    if (index.row() >= list_.RowCount()) return {};
    const std::string& text = list_.RowText(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return Decoded(text);
    if (role == Qt::CheckStateRole && !text.empty())
        return static_cast<int>(HasKeepMark(text) ? Qt::Checked : Qt::Unchecked);
    if (role == Qt::ToolTipRole && !text.empty()) {
        const QString path = linuxPath(index.row());
        return path.isEmpty() ? Decoded(text) : Decoded(text) + QLatin1Char('\n') + path;
    }
    return {};
}

QString ResultListModel::linuxPath(int row) const {
    if (row < 0 || row >= list_.RowCount()) return {};
    std::string_view text = list_.RowText(row);
    if (HasKeepMark(text)) text.remove_prefix(KeepMark.size());
    const std::optional<std::string> path = platform::ToLinuxPath(text);
    return path ? Decoded(*path) : QString();
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Checkable (the keep mark) where a press can mark it: a row with text. The model never sets
    // the state itself: the window's press command toggles the mark.
    if (index.row() < list_.RowCount() && !list_.RowText(index.row()).empty()) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

void ResultListModel::rowChanged(int row) {
    if (dirty_ || row < 0 || row >= shownRows_) return;   // the coming reset shows it
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i);
}

void ResultListModel::rowsChanged() {
    if (dirty_) return;
    dirty_ = true;
    QTimer::singleShot(0, this, &ResultListModel::flush);
}

void ResultListModel::flush() {
    if (!dirty_) return;
    beginResetModel();
    shownRows_ = list_.RowCount();
    dirty_ = false;
    endResetModel();
}

TResultGrid::TResultGrid(ResultList& list, QWidget* parent)
    : QTableView(parent), model_(new ResultListModel(list, this)) {
    setModel(model_);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setDefaultSectionSize(560);   // kept across model resets
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(15);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(false);
    setItemDelegate(new RowDelegate(this));
    viewport()->setCursor(Qt::PointingHandCursor);
    connect(model_, &QAbstractItemModel::dataChanged, this, &TResultGrid::announceMarks);
    // A new list (a search's rows, the report) replaces every row at once.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { TellModelChanged(this); });
}

void TResultGrid::announceMarks(const QModelIndex& first, const QModelIndex& last) {
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface* cells = table ? table->tableInterface() : nullptr;
    if (!cells) return;
    for (int row = first.row(); row <= last.row(); ++row) {
        QAccessibleInterface* cell = cells->cellAt(row, 0);
        if (!cell) continue;
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(cell, changed);
        QAccessible::updateAccessibility(&event);
    }
}

QString TResultGrid::copiedText() const {
    QList<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows()) rows << i.row();
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (int row : rows) {
        const QString path = model_->linuxPath(row);
        const QString text = model_->data(model_->index(row, 0)).toString();
        if (!path.isEmpty())
            lines << path;
        else if (!text.isEmpty())
            lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

void TResultGrid::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        model_->flush();
        const QString text = copiedText();
        if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Space && !(e->modifiers() & ~Qt::KeypadModifier)) {
        // As with a press, the rows on screen must be the list's rows first.
        model_->flush();
        e->accept();
        emit markKeyPressed(currentIndex().isValid() ? currentIndex().row() : -1);
        return;
    }
    QTableView::keyPressEvent(e);
}

void TResultGrid::mousePressEvent(QMouseEvent* e) {
    // Rows on screen must be the list's rows before a press is turned into a row number.
    model_->flush();
    // Only the left button moves the selection; every button is reported.
    if (e->button() == Qt::LeftButton)
        QTableView::mousePressEvent(e);
    else
        e->accept();
    emit mouseDown(e->button(), e->modifiers(), e->position().toPoint());
}

void TResultGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click toggles again, as a press.
    mousePressEvent(e);
}

void TResultGrid::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        QTableView::mouseReleaseEvent(e);
    else
        e->accept();
}

}  // namespace kelvane
