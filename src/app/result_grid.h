#pragma once
// StringGrid1: the result list on screen. ResultListModel shows a ResultList as one column of
// text (bytes decoded from UTF-8 for display only, never handed back). Row-count changes are
// coalesced: the model re-reads the list once when the event loop next runs or flush() is called,
// so a search that appends many rows costs one reset. TResultGrid reports every mouse press, of
// any button, after its own handling, with the point in viewport coordinates.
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

signals:
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint point);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    ResultListModel* model_;
};

}  // namespace kelvane
