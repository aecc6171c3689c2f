#include "app/result_grid.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>

#include "search/result_list.h"

namespace kelvane {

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
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const std::string& text = list_.RowText(index.row());
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return {};
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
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
    viewport()->setCursor(Qt::PointingHandCursor);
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
