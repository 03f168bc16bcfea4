// Sending side: the send switch, the router and one report job to a print server.

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <exception>
#include <memory>

#include "modules/Prin_client_ser_U.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/system/PortText.h"
#include "platform/system/Trim.h"
#include "platform/ui/MessageBox.h"
#include "server/Servr_Print2_U.h"

namespace {

std::uint16_t PortFromText(const QString& text) {
    return ruvo::sys::PortLow16(ruvo::sys::PortTextToInt(text));
}

}  // namespace

void TServer_Print_frm::RzCheckBox2Click() {
    SendToServer = RzCheckBox2->isChecked() ? 1 : 0;
}

std::int32_t RoutePrint(ruvo::report::Report& report) {
    if (SendToServer == 1) {
        if (Server_Print_frm) Server_Print_frm->SendReportToServer(report);
    } else {
        // The engine shows its own dialog when the report asks for it; a cancel or a
        // machine without printers prints nothing and is no failure here.
        report.Print();
    }
    return 0;
}

void TServer_Print_frm::SendReportToServer(ruvo::report::Report& report) {
    // The whole document is in memory before any connection is opened; a failure to
    // save it is the caller's.
    QByteArray stream;
    report.PreviewPages.SaveToStream(stream);
    const auto length =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(stream.size() & 0xFFFFFFFF));
    const std::int32_t copies = report.printOptions.Copies;

    // Declared outside the guarded part so the connection is released only after the
    // error box has been answered and the flag set.
    std::unique_ptr<TDataModule_Print_Service> module;
    try {
        module = std::make_unique<TDataModule_Print_Service>(QCoreApplication::instance());
        ruvo::net::TcpClient& client = *module->IdTCPClient1;
        client.Port = PortFromText(RzEdit4->text());
        client.Host = RzEdit1->text();

        // A report may name its own destination; the last value set wins.
        if (const ruvo::report::ReportObject* ip = report.FindObject(QStringLiteral("IP"));
            ip && !ip->Memo.isEmpty()) {
            client.Host = ruvo::sys::Trim(ip->Memo.at(0));
            if (ip->Memo.size() >= 2) client.Port = PortFromText(ruvo::sys::Trim(ip->Memo.at(1)));
        }
        if (const ruvo::report::ReportObject* port = report.FindObject(QStringLiteral("Port"));
            port && !port->Memo.isEmpty()) {
            client.Port = PortFromText(ruvo::sys::Trim(port->Memo.at(0)));
        }

        // Host, port and payload are fixed now: events handled while the connect waits
        // (even another send) change only later sends.
        client.Connect();
        client.WriteInt32(2);
        client.WriteInt32(length);
        client.WriteInt32(copies);
        if (length > 0) client.WriteBytes(stream.constData(), static_cast<std::size_t>(length));
        client.Disconnect();
    } catch (const std::exception& e) {
        ruvo::ui::ShowException(QString::fromUtf8(e.what()), this);
        ErrorFlag = true;
    } catch (...) {
        ruvo::ui::ShowException(QString(), this);
        ErrorFlag = true;
    }
}
