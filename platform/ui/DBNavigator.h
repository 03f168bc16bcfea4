#pragma once

#include <QWidget>

namespace ruvo::ui {
// Placeholder: to be built (insert, delete, edit, post, cancel).
class DBNavigator : public QWidget {
public:
    using QWidget::QWidget;
};
}  // namespace ruvo::ui
