#pragma once

#include <QSpinBox>

namespace ruvo::ui {
// Placeholder: to be built (no typing, steps 1 and 50).
class SpinEdit : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
};
}  // namespace ruvo::ui
