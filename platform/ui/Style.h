#pragma once

#include <QString>

namespace ruvo::ui {

// Applies the style of that name: a style sheet compiled into the program as the resource
// ":/styles/<name>.qss". When there is none, and showErrorDialog is set, the error box
// "Style '<name>' not found" with a Close button is shown; the application then keeps the
// system's look. Returns whether the style was applied.
bool TrySetStyle(const QString& name, bool showErrorDialog);

}  // namespace ruvo::ui
