/*
 * Applies a compiled-in style sheet to the whole application, or reports a missing one through the
 * program's Show() box.
 */
#include "platform/ui/Style.h"

#include <QApplication>
#include <QFile>

#include "platform/ui/MessageBox.h"

namespace ruvo::ui {

bool TrySetStyle(const QString& name, bool showErrorDialog) {
    QFile sheet(QStringLiteral(":/styles/%1.qss").arg(name));
    // An empty name fails without opening anything, and on any failure the current style sheet
    // stays as it was.
    if (!name.isEmpty() && sheet.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        return true;
    }
    if (showErrorDialog) {
        MessageRequest request;
        request.caption = QStringLiteral("Error");
        request.text = QStringLiteral("Style '%1' not found").arg(name);
        request.icon = Icon::Error;
        request.buttons = {Button::Close};
        request.defaultButton = Button::Close;
        Show(request);
    }
    return false;
}

}  // namespace ruvo::ui
