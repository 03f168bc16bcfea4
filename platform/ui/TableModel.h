#pragma once

// The grid's view of a Table: one grid row per stored row, one column per field, boolean
// fields as check boxes. Cells can be changed only on the row that the table is editing or
// adding: typing alone never starts a change (the navigator's insert and edit do).

#include <QAbstractTableModel>
#include <QColor>

#include "platform/store/Database.h"

namespace ruvo::ui {

class TableModel final : public QAbstractTableModel, private store::TableObserver {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TableModel)

  public:
    explicit TableModel(store::Table* table, QObject* parent = nullptr);
    ~TableModel() override;

    // The table shown; null once the table has gone.
    store::Table* DataSet() const { return table_; }

    // Rows 1, 3, 5, ... counted from 1 (the first row included) take this background.
    void SetOddRowColor(const QColor& color);
    void SetAlignment(Qt::Alignment alignment);

    // The grid moved to another row: the table follows (a change in progress is posted
    // first). When that fails the table stays and currentRowChanged tells the grid so.
    void SetCurrentRow(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  signals:
    // The table's current row (-1 for none).
    void currentRowChanged(int row);
    // The table was opened, closed, or started or ended a change.
    void stateChanged();
    // A change typed into a cell could not be taken (the message says why).
    void errorOccurred(const QString& message);

  private:
    bool Changing(int row) const;

    void TableAboutToReset() override;
    void TableReset() override;
    void TableRowAboutToBeInserted(int row) override;
    void TableRowInserted() override;
    void TableRowAboutToBeRemoved(int row) override;
    void TableRowRemoved() override;
    void TableRowChanged(int row) override;
    void TableCurrentChanged(int row) override;
    void TableStateChanged() override;
    void TableDestroyed() override;

    store::Table* table_;
    QColor oddRowColor_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    int reshaping_ = 0;  // inside a reset, an insertion or a removal of rows
};

}  // namespace ruvo::ui
