#pragma once

// The main form of the print server. One class; its .cpp is split by concern:
//   Servr_Print2_U.cpp          construction and the settings steps of start-up
//   Servr_Print2_U_layout.cpp   the window's controls and their places
//   Servr_Print2_U_service.cpp  the print service's request handler and its notes shown
// The work of a request is the service object's (server/service/PrintService.h), which connection
// threads run without any way to the form or its widgets.
//   Servr_Print2_U_switch.cpp   server switch and printer choice
//   Servr_Print2_U_settings.cpp settings database, grid of print servers, save
//   Servr_Print2_U_send.cpp     sending side (RoutePrint, SendReportToServer)
//   Servr_Print2_U_test.cpp     test print
//   Servr_Print2_U_window.cpp   tray, show, hide, reset, complete exit
//   Servr_Print2_U_address.cpp  the machine's addresses, public-address query

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>

#include "server/service/PrintService.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTableView;

namespace ruvo::net {
class TcpServer;
class Connection;
class HttpClient;
}  // namespace ruvo::net
namespace ruvo::report {
class Report;
}
namespace ruvo::store {
class Database;
class Table;
}  // namespace ruvo::store
namespace ruvo::ui {
class SpinEdit;
class DBNavigator;
class ImageList;
class TableModel;
}  // namespace ruvo::ui
// The settings file's name ends in the decimal form of this number.
extern const std::uint32_t DatabaseNumber;
// 1 while prints go to the print server, 0 otherwise. Main thread only.
extern std::int32_t SendToServer;

class TServer_Print_frm;
// The one main form; set when it is created, cleared when it is destroyed.
extern TServer_Print_frm* Server_Print_frm;

// Routes a prepared report: sends it to the print server while SendToServer is 1,
// otherwise prints it here through the report engine. Always returns 0.
std::int32_t RoutePrint(ruvo::report::Report& report);

class TServer_Print_frm final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TServer_Print_frm)

  public:
    explicit TServer_Print_frm(QWidget* owner = nullptr);
    ~TServer_Print_frm() override;

    // ---- components (designer names) ----
    QFrame* RzPanel1 = nullptr;
    QFrame* RzPanel2 = nullptr;
    QFrame* RzPanel3 = nullptr;
    QFrame* RzPanel4 = nullptr;
    QFrame* RzPanel5 = nullptr;
    QFrame* RzPanel6 = nullptr;
    QLabel* RzLabel1 = nullptr;
    QLabel* RzLabel2 = nullptr;
    QLabel* RzLabel3 = nullptr;
    QLabel* RzLabel4 = nullptr;
    QLabel* RzLabel5 = nullptr;
    QLabel* RzLabel6 = nullptr;
    QLabel* RzLabel7 = nullptr;
    QLabel* RzLabel8 = nullptr;
    QLabel* RzLabel9 = nullptr;
    QCheckBox* RzCheckBox1 = nullptr;   // server switch
    QCheckBox* RzCheckBox2 = nullptr;   // send switch
    QLineEdit* RzEdit1 = nullptr;       // print server address
    QLineEdit* RzEdit2 = nullptr;       // server printer name
    QLineEdit* RzEdit3 = nullptr;       // server port
    QLineEdit* RzEdit4 = nullptr;       // print server port
    QPlainTextEdit* RzMemo1 = nullptr;  // print server name
    QPlainTextEdit* RzMemo2 = nullptr;  // public-address answer
    QPushButton* RzBitBtn1 = nullptr;   // choose printer
    QPushButton* RzBitBtn2 = nullptr;   // hide
    QPushButton* RzBitBtn3 = nullptr;   // save
    QPushButton* RzBitBtn4 = nullptr;   // test
    QPushButton* RzBitBtn5 = nullptr;   // reset count and log
    QPushButton* RzBitBtn6 = nullptr;   // My IP
    QPushButton* RzBitBtn7 = nullptr;   // complete exit
    QListWidget* ListBox1 = nullptr;    // activity log
    QListWidget* ListBox2 = nullptr;    // local addresses
    ruvo::ui::SpinEdit* RzSpinEdit1 = nullptr;
    QTableView* DBGridEh1 = nullptr;
    ruvo::ui::DBNavigator* RzDBNavigator1 = nullptr;
    QSystemTrayIcon* RzTrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* k1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;

    std::unique_ptr<ruvo::ui::ImageList> ImageList1;
    std::unique_ptr<ruvo::net::TcpServer> IdTCPServer1;
    std::unique_ptr<ruvo::store::Database> ABSDatabase1;
    std::unique_ptr<ruvo::store::Table> ABSTable1;  // printer
    std::unique_ptr<ruvo::store::Table> ABSTable2;  // srv_seting
    ruvo::ui::TableModel* DataSource1 = nullptr;
    std::unique_ptr<ruvo::report::Report> frxReport2;
    std::unique_ptr<ruvo::net::HttpClient> IdHTTP1;

    // ---- fields of the form's own ----
    std::atomic<std::int32_t> ExitRequested{0};
    std::atomic<std::int32_t> PrintCount{0};
    std::atomic<bool> ErrorFlag{false};

    // ---- event handlers ----
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();  // returns the can-close flag
    void FormClose();
    void IdTCPServer1Execute(ruvo::net::Connection& AContext);
    void RzCheckBox1Click();
    void RzBitBtn1Click();
    void RzCheckBox2Click();
    void RzBitBtn3Click();
    void DBGridEh1DblClick();
    void RzBitBtn4Click();
    void ListBox2DblClick();
    void RzBitBtn6Click();
    void RzBitBtn2Click();
    void RzBitBtn5Click();
    void RzBitBtn7Click();
    void RzTrayIcon1LButtonDown();
    void k1Click();
    void N2Click();
    // The desktop session's query before log-off or shut-down, answered like any close:
    // true when the session may end; false (only when it can be refused) tells it not to.
    bool SessionMayEnd(bool canRefuse);

    // ---- settings steps of start-up ----
    bool OpenSettingsDatabase();
    void LoadPrinterRow();
    void LoadServerSettings();

    // ---- sending side ----
    void SendReportToServer(ruvo::report::Report& report);

    // Whether the window is shown, as connection threads see it.
    bool VisibleForService() const { return windowMirror_.Visible(); }
    // The printer box's text as connection threads see it: always one whole text.
    QString PrinterBoxText() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // layout (Servr_Print2_U_layout.cpp)
    void BuildControls();
    // window (Servr_Print2_U_window.cpp)
    void SetUpTray();
    // test print (Servr_Print2_U_test.cpp): the test report frxReport2 as designed
    void BuildTestReport();
    // settings (Servr_Print2_U_settings.cpp): database, tables, grid and navigator
    void SetUpGrid();
    // service (Servr_Print2_U_service.cpp): a connection thread's note, shown on the
    // window's thread
    void PostServiceNote(ruvo::service::Note note);
    void ShowServiceNote(const ruvo::service::Note& note);

    // What connection threads may read of the window, and the service they run.
    ruvo::service::WindowMirror windowMirror_;
    std::unique_ptr<ruvo::service::PrintService> printService_;
    QString settingsFileName_;
    bool testPrintRunning_ = false;
};
