/*
 * Presents a store Table to Qt's item views as the table's observer. The table's callbacks wrap
 * resets, insertions and removals in Qt's begin/end calls and become refresh signals. The grid's
 * row moves and cell edits go back through SetCurrentRow and setData, and StoreErrors become
 * errorOccurred.
 */
#include "platform/ui/TableModel.h"

namespace ruvo::ui {

using store::FieldDef;
using store::FieldType;
using store::StoreError;
using store::Table;

// Registering here and handing null back in the destructor keeps the table from calling into a
// destroyed model; a null table gives an empty model.
TableModel::TableModel(Table* table, QObject* parent) : QAbstractTableModel(parent), table_(table) {
    if (table_) table_->SetObserver(this);
}

TableModel::~TableModel() {
    if (table_) table_->SetObserver(nullptr);
}

void TableModel::SetOddRowColor(const QColor& color) {
    oddRowColor_ = color;
    // Every row's background may change, so the whole grid is refreshed; an empty table is
    // skipped, since index(-1, ...) would be invalid.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TableModel::SetAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
}

void TableModel::SetCurrentRow(int row) {
    // A grid follows rows that come and go by moving its current row; that is no move of
    // the operator's, and must not post the row being dropped.
    if (reshaping_ > 0) return;
    // No table, a closed table, or a row that is already current needs no move.
    if (!table_ || !table_->Active() || row == table_->RecNo()) return;
    try {
        table_->MoveTo(row);
    } catch (const StoreError& e) {
        // Reporting the row the table kept lets the grid go back to it: a failed move from row 2
        // to row 5 is answered with 2.
        emit errorOccurred(QString::fromStdString(e.what()));
        emit currentRowChanged(table_->RecNo());
    }
}

bool TableModel::Changing(int row) const {
    if (!table_ || row != table_->RecNo()) return false;
    const Table::State s = table_->GetState();
    return s == Table::State::Edit || s == Table::State::Insert;
}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !table_ ? 0 : table_->RecordCount();
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !table_ ? 0 : static_cast<int>(table_->Fields().size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!table_ || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    const FieldType type = table_->Fields()[index.column()].type;
    const QVariant value = table_->Value(index.row(), index.column());
    switch (role) {
        case Qt::DisplayRole:
            // A boolean cell has no text, because its check box comes from CheckStateRole; an
            // integer shows through toInt, so a stored 7 shows "7".
            if (type == FieldType::Boolean || value.isNull()) return QVariant();
            return type == FieldType::Integer ? QVariant(QString::number(value.toInt())) : value;
        case Qt::EditRole:
            if (type == FieldType::Boolean) return QVariant();
            // An integer cell is edited as a number (0 for an empty one), a text cell as text.
            if (type == FieldType::Integer) return value.toInt();
            return value.toString();
        case Qt::CheckStateRole:
            if (type != FieldType::Boolean) return QVariant();
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        case Qt::TextAlignmentRole:
            return static_cast<int>(alignment_);
        case Qt::BackgroundRole:
            // row() counts from 0, so rows 0, 2 and 4 here are the first, third and fifth.
            if (oddRowColor_.isValid() && index.row() % 2 == 0) return oddRowColor_;
            return QVariant();
        default:
            return QVariant();
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!table_) return QVariant();
    if (orientation == Qt::Horizontal && section >= 0 && section < columnCount()) {
        const FieldDef& f = table_->Fields()[section];
        if (role == Qt::DisplayRole) return f.displayLabel.isEmpty() ? f.name : f.displayLabel;
        if (role == Qt::TextAlignmentRole) return static_cast<int>(Qt::AlignCenter);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!table_ || !index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the row being edited or added gets editing flags: a check box for a boolean and an
    // editor for the rest.
    if (Changing(index.row())) {
        f |= table_->Fields()[index.column()].type == FieldType::Boolean ? Qt::ItemIsUserCheckable
                                                                         : Qt::ItemIsEditable;
    }
    return f;
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!table_ || !index.isValid() || !Changing(index.row())) return false;
    const bool boolean = table_->Fields()[index.column()].type == FieldType::Boolean;
    try {
        // The role must match the field's kind; any other pairing changes nothing and returns
        // false. A PartiallyChecked state stores false.
        if (boolean && role == Qt::CheckStateRole) {
            table_->SetValue(index.column(), value.toInt() == Qt::Checked);
        } else if (!boolean && role == Qt::EditRole) {
            table_->SetValue(index.column(), value);
        } else {
            return false;
        }
    } catch (const StoreError& e) {
        // The store's refusal becomes a signal, and the view is told the edit did not take.
        emit errorOccurred(QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

void TableModel::TableAboutToReset() {
    // reshaping_ rises before each begin call and falls after its end call, so SetCurrentRow
    // ignores row moves the views make in between; a counter allows nested brackets.
    ++reshaping_;
    beginResetModel();
}
void TableModel::TableReset() {
    endResetModel();
    --reshaping_;
}
void TableModel::TableRowAboutToBeInserted(int row) {
    ++reshaping_;
    beginInsertRows(QModelIndex(), row, row);
}
void TableModel::TableRowInserted() {
    endInsertRows();
    --reshaping_;
}
void TableModel::TableRowAboutToBeRemoved(int row) {
    ++reshaping_;
    beginRemoveRows(QModelIndex(), row, row);
}
void TableModel::TableRowRemoved() {
    endRemoveRows();
    --reshaping_;
}

void TableModel::TableRowChanged(int row) {
    // A row outside the table, such as -1 for no current row, refreshes nothing.
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TableModel::TableCurrentChanged(int row) {
    emit currentRowChanged(row);
}

void TableModel::TableStateChanged() {
    // The editable cells are those of the current row while a change is in progress.
    if (table_) TableRowChanged(table_->RecNo());
    emit stateChanged();
}

void TableModel::TableDestroyed() {
    // Resetting around clearing the pointer lets views drop every row, since counts become 0 with
    // no table; stateChanged tells listeners DataSet() is now null.
    beginResetModel();
    table_ = nullptr;
    endResetModel();
    emit stateChanged();
}

}  // namespace ruvo::ui
