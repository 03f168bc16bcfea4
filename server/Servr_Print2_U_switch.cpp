// Server switch and printer choice: the only code that starts or stops the print service.

#include <QCheckBox>
#include <QLineEdit>
#include <exception>

#include "platform/net/TcpServer.h"
#include "platform/system/PortText.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PrintDialog.h"
#include "server/Servr_Print2_U.h"

// Runs after every change of RzCheckBox1's state, from the operator or from code (the
// check box's toggled signal fires inside setChecked, and only on a change).
void TServer_Print_frm::RzCheckBox1Click() {
    try {
        if (RzCheckBox1->isChecked()) {
            // The server makes its listeners afresh at every start (0.0.0.0 and ::), so no
            // binding of an earlier start can keep that start's port.
            IdTCPServer1->SetDefaultPort(
                ruvo::sys::PortLow16(ruvo::sys::PortTextToInt(RzEdit3->text())));
            IdTCPServer1->Start();
        } else {
            IdTCPServer1->Stop();
        }
    } catch (const std::exception& e) {
        ruvo::ui::ShowException(QString::fromUtf8(e.what()), this);
    } catch (...) {
        ruvo::ui::ShowException(QString(), this);
    }

    // Bring the window in line with the server. After a failed start the last line unticks
    // the switch, which runs this handler once more, nested: its stop does nothing and it
    // changes nothing, so one failure shows one error box.
    const bool active = IdTCPServer1->Active();
    RzEdit3->setEnabled(!active);
    RzEdit3->setText(QString::number(IdTCPServer1->DefaultPort()));
    RzCheckBox1->setChecked(active);
}

// The printer box takes the name chosen in the system's print dialog; a cancel leaves it.
// Failures (no default printer) go to the caller's default handling.
void TServer_Print_frm::RzBitBtn1Click() {
    if (const auto chosen = ruvo::ui::ChoosePrinter(this)) RzEdit2->setText(*chosen);
}
