// Test print: a fixed one-page report printed through whichever road is active.

#include "server/Servr_Print2_U.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/ui/SpinEdit.h"

void TServer_Print_frm::BuildTestReport() {
    using ruvo::report::FontSpec;
    using ruvo::report::PageModel;
    using ruvo::report::ReportObject;

    frxReport2 = std::make_unique<ruvo::report::Report>();
    frxReport2->Name = QStringLiteral("frxReport2");

    // One A4 portrait page with 10 mm margins; positions count from inside the margins.
    PageModel page = PageModel::A4(10);
    page.Name = QStringLiteral("Page1");
    // Arial (fontconfig gives the metric-compatible Liberation Sans where Arial is
    // missing), 29 px at 96 dpi, in the window-text colour, no frame.
    FontSpec font;
    font.Family = QStringLiteral("Arial");
    font.SizePt = FontSpec::PixelsToPoints(29);
    font.Color = QColor(0, 0, 0);
    page.Add(ReportObject::MakeMemo(QStringLiteral("Memo1"), QStringLiteral("Test Print Ruvo"),
                                    {7, 11, 65, 10}, font));
    page.Add(ReportObject::MakeMemo(QStringLiteral("Date"), QStringLiteral("[Date]"),
                                    {74, 11, 64, 9}, font));
    page.Add(ReportObject::MakeMemo(QStringLiteral("Time"), QStringLiteral("[Time]"),
                                    {141, 10, 44, 10}, font));
    frxReport2->TemplatePages.push_back(std::move(page));

    // The engine's defaults: one copy, its print dialog shown, its current printer.
    frxReport2->printOptions = ruvo::report::PrintOptions{};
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
         static_cast<long double>(i) <= static_cast<long double>(RzSpinEdit1->value()) - 1.0L;
         ++i) {
        if (ErrorFlag) break;
        RoutePrint(*frxReport2);
    }
}
