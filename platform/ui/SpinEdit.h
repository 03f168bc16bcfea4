#pragma once

#include <QSpinBox>

class QKeyEvent;
class QWheelEvent;

namespace ruvo::ui {

// A whole-number box changed only by stepping: the spin buttons, Up and Down and the
// wheel step by 1; Page Up, Page Down and the wheel with Ctrl held step by 50. Typing,
// pasting and deleting are refused; values beyond the range are clamped.
class SpinEdit : public QSpinBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpinEdit)

  public:
    static constexpr int kSmallStep = 1;
    static constexpr int kLargeStep = 50;

    explicit SpinEdit(QWidget* parent = nullptr);
    ~SpinEdit() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    int wheelRemainder_ = 0;  // eighths of a degree not yet turned into a step
};

}  // namespace ruvo::ui
