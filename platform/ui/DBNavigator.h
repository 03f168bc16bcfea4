#pragma once

#include <QWidget>
#include <array>

class QToolButton;

namespace ruvo::ui {

class TableModel;

// A data-set navigator with five buttons: insert, delete, edit, post and cancel. It has no
// buttons for moving, since the grid beside it moves the current row. Delete asks
// "Delete selected record?" (OK / Cancel) first. A failure of a button's action is shown in
// the standard error box.
class DBNavigator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBNavigator)

  public:
    enum class Action { Insert, Delete, Edit, Post, Cancel };

    explicit DBNavigator(QWidget* parent = nullptr);

    void SetDataSource(TableModel* model);
    TableModel* DataSource() const { return model_; }

    // The button of an action (object names nbInsert, nbDelete, nbEdit, nbPost, nbCancel).
    QToolButton* ButtonOf(Action action) const { return buttons_[static_cast<int>(action)]; }

  private:
    void Run(Action action);
    void UpdateButtons();

    std::array<QToolButton*, 5> buttons_{};
    TableModel* model_ = nullptr;
    QMetaObject::Connection stateConnection_;
    QMetaObject::Connection rowsConnection_;
};

}  // namespace ruvo::ui
