#pragma once
// StringGrid1: the result list on screen. ResultListModel shows a ResultList as one column of
// text (bytes decoded from UTF-8 for display only, never handed back). Row-count changes are
// coalesced: the model re-reads the list once when the event loop next runs or flush() is called,
// so a search that appends many rows costs one reset. A row's hint shows its text and, for a path,
// the Linux path it names. A row with text is checkable for assistive technology, and checked
// while it carries the keep mark (no check box is drawn: the mark is the row's own text).
// TResultGrid reports every mouse press, of any button, after its own handling, with the point in
// viewport coordinates, and Space as a press on the current row; each change of a row's keep mark
// reaches assistive technology as a change of its cell's checked state, and a new list (a search's
// rows, the report) as a change of the whole table.
// Ctrl+C copies the selected rows as Linux paths, one a line (rows that name no path as their
// text; empty rows not at all), decoded from UTF-8 like the display.
#include <QAbstractTableModel>
#include <QTableView>

namespace kelvane {

class ResultList;

class ResultListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Installs itself as the list's view; the list must outlive the model.
    explicit ResultListModel(ResultList& list, QObject* parent = nullptr);
    ~ResultListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row's Linux path (keep mark left out), decoded for display; empty when it names none.
    QString linuxPath(int row) const;

    // Re-reads the whole list now if its row count changed since the last time.
    void flush();
    bool pending() const { return dirty_; }

private:
    void rowChanged(int row);
    void rowsChanged();

    ResultList& list_;
    int shownRows_ = 0;   // the row count the views know
    bool dirty_ = false;
};

class TResultGrid : public QTableView {
    Q_OBJECT
public:
    explicit TResultGrid(ResultList& list, QWidget* parent = nullptr);
    ResultListModel* resultModel() const { return model_; }

    // The text Ctrl+C puts on the clipboard for the selected rows, in row order.
    QString copiedText() const;

signals:
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint point);
    // Space went down with the list focused; row is the current row, -1 when there is none.
    void markKeyPressed(int row);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void announceMarks(const QModelIndex& first, const QModelIndex& last);

    ResultListModel* model_;
};

}  // namespace kelvane
