#include <QApplication>

#include "server/Servr_Print2_U.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ruvo Print Server"));
    QApplication::setQuitOnLastWindowClosed(false);
    TServer_Print_frm form;
    return app.exec();
}
