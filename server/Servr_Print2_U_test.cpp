// Test print: a fixed one-page report printed through whichever road is active.

#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/ui/SpinEdit.h"
#include "server/Servr_Print2_U.h"

void TServer_Print_frm::BuildTestReport() {
    frxReport2 = std::make_unique<ruvo::report::Report>();
    frxReport2->Name = QStringLiteral("frxReport2");
}

void TServer_Print_frm::RzBitBtn4Click() {
    // A press handled while a run waits for its connection (or in the print dialog)
    // would prepare the report again under the running loop; it is refused instead.
    if (testPrintRunning_) return;
    testPrintRunning_ = true;
    struct RunEnd {
        bool& running;
        ~RunEnd() { running = false; }
    } runEnd{testPrintRunning_};

    ErrorFlag = false;
    // Once per press: every print of this run carries the same date and time.
    frxReport2->PrepareReport(true);
    // The count is read anew before each print, so a change during the run counts from
    // the next print on; the flag may also come from a connection thread of the service.
    for (std::int32_t i = 0;
         static_cast<long double>(i) <= static_cast<long double>(RzSpinEdit1->value()) - 1.0L; ++i) {
        if (ErrorFlag) break;
        RoutePrint(*frxReport2);
    }
}
