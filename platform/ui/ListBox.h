#pragma once

#include <QListWidget>

namespace ruvo::ui {

// A list of text lines with a single selection that behaves like the classic list box: a
// click in the empty space below the lines leaves the selection as it is (an item view
// would clear it).
class ListBox final : public QListWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ListBox)

  public:
    explicit ListBox(QWidget* parent = nullptr);
    ~ListBox() override;

  protected:
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex& index, const QEvent* event = nullptr) const override;
};

}  // namespace ruvo::ui
