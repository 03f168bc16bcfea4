#include "platform/ui/SpinEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>

namespace ruvo::ui {

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
    setSingleStep(kSmallStep);
    setWrapping(false);
    setAccelerated(false);
    // The text itself can't be edited; the box's own stepping still works.
    lineEdit()->setReadOnly(true);
    lineEdit()->setAcceptDrops(false);
    setAcceptDrops(false);
}

SpinEdit::~SpinEdit() = default;

void SpinEdit::keyPressEvent(QKeyEvent* event) {
    int steps = 0;
    switch (event->key()) {
        case Qt::Key_Up:
            steps = kSmallStep;
            break;
        case Qt::Key_Down:
            steps = -kSmallStep;
            break;
        case Qt::Key_PageUp:
            steps = kLargeStep;
            break;
        case Qt::Key_PageDown:
            steps = -kLargeStep;
            break;
        default:
            QSpinBox::keyPressEvent(event);
            return;
    }
    if (!isReadOnly()) stepBy(steps);
    event->accept();
}

void SpinEdit::wheelEvent(QWheelEvent* event) {
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    // One notch is 120 eighths of a degree; fine-grained wheels add up to a notch.
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0) {
        const int step = (event->modifiers() & Qt::ControlModifier) ? kLargeStep : kSmallStep;
        stepBy(notches * step);
    }
    event->accept();
}

}  // namespace ruvo::ui
