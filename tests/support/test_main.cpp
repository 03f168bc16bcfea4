#include <gtest/gtest.h>

#include <csignal>

// Each test program runs under the least application object its code needs, chosen by how
// this file is built: RUVO_TEST_WIDGETS a QApplication (offscreen unless told otherwise, so
// widget and event-loop code behaves as in the program), RUVO_TEST_GUI a QGuiApplication
// (fonts and painting), neither a QCoreApplication.
#if defined(RUVO_TEST_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(RUVO_TEST_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("Ruvo Print Server"));
#if defined(RUVO_TEST_WIDGETS) || defined(RUVO_TEST_GUI)
    TestApplication::setQuitOnLastWindowClosed(false);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
