#include "server/Servr_Print2_U.h"

#include <exception>
#include <utility>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "platform/net/HttpClient.h"
#include "platform/net/TcpServer.h"
#include "platform/report/Report.h"
#include "platform/store/Database.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ReportPrintDialog.h"
#include "server/Log.h"

const std::uint32_t DatabaseNumber = 1;
std::int32_t SendToServer = 0;
TServer_Print_frm* Server_Print_frm = nullptr;

TServer_Print_frm::TServer_Print_frm(QWidget* owner) : QWidget(owner) {
    Server_Print_frm = this;
    // A construction that fails leaves no pointer to a form that never was.
    struct ClearOnFailure {
        TServer_Print_frm* form;
        int pending = std::uncaught_exceptions();
        ~ClearOnFailure() {
            if (std::uncaught_exceptions() > pending && Server_Print_frm == form) {
                Server_Print_frm = nullptr;
            }
        }
    } clearOnFailure{this};

    // The report engine's print dialog and its no-printer box, before anything can print.
    ruvo::ui::InstallReportDialogs();

    // The window and its components, as designed: nothing listens, both switches off. The
    // service object comes first: the server's handler hands every request to it.
    printService_ = std::make_unique<ruvo::service::PrintService>(
        PrintCount, ErrorFlag, windowMirror_,
        [this](ruvo::service::Note note) { PostServiceNote(std::move(note)); });
    IdTCPServer1 = std::make_unique<ruvo::net::TcpServer>(
        [this](ruvo::net::Connection& c) { IdTCPServer1Execute(c); });
    BuildControls();
    SetUpTray();
    BuildTestReport();
    SetUpGrid();
    connect(RzEdit2, &QLineEdit::textChanged, this,
            [this](const QString& text) { windowMirror_.SetPrinterName(text); });
    windowMirror_.SetPrinterName(RzEdit2->text());

    // Then the form's own fields.
    PrintCount = 0;
    ExitRequested = 0;
    ErrorFlag = false;

    // The settings file's name, before the settings steps need it.
    settingsFileName_ = ruvo::sys::ExecutableFolder() + QStringLiteral("/prn_srv_set") +
                        QString::number(DatabaseNumber);

    // The settings steps: a failure skips the rest of them and the window doesn't tell it.
    try {
        const bool found = OpenSettingsDatabase();
        LoadPrinterRow();
        LoadServerSettings();
        if (found) {
            RzCheckBox2->setChecked(true);
            RzCheckBox2Click();
        }
    } catch (const std::exception& e) {
        qCDebug(ruvo::server::lcServer, "settings steps of start-up ended early: %s", e.what());
    } catch (...) {
        qCDebug(ruvo::server::lcServer, "settings steps of start-up ended early");
    }

    // Last the creation event; its failure is shown and the form is created all the same.
    ruvo::ui::RunGuarded([this] { FormCreate(); });
}

TServer_Print_frm::~TServer_Print_frm() {
    // Connection threads call into the form: they must be gone before its parts are.
    IdTCPServer1->Stop();
    if (Server_Print_frm == this) Server_Print_frm = nullptr;
}

QString TServer_Print_frm::PrinterBoxText() const {
    return windowMirror_.PrinterName();
}
