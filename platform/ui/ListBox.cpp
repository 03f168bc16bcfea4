/*
 * Keeps the selection of a single-selection list in place when the mouse acts where no item is. It
 * does this by changing how the list turns events into selection commands.
 */
#include "platform/ui/ListBox.h"

#include <QEvent>

namespace ruvo::ui {

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

ListBox::~ListBox() = default;

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex& index,
                                                              const QEvent* event) const {
    // An invalid index with a mouse event means no item is under the pointer; a null event or any
    // other event goes to the base behaviour.
    if (!index.isValid() && event) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
                return QItemSelectionModel::NoUpdate;
            default:
                break;
        }
    }
    return QListWidget::selectionCommand(index, event);
}

}  // namespace ruvo::ui
