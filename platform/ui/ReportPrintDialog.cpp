/*
 * Supplies the report engine with a modal print dialog and an error box. ShowReportPrintDialog
 * starts from the engine's printer, copies and page count, and returns the operator's choice, or
 * nothing on cancel. InstallReportDialogs registers both callbacks with the engine.
 */
#include "platform/ui/ReportPrintDialog.h"

#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QThread>
#include <algorithm>
#include <optional>

#include "platform/report/Report.h"
#include "platform/ui/MessageBox.h"

namespace ruvo::ui {
namespace {

std::optional<report::DialogChoice> ShowReportPrintDialog(
    const report::PrintDialogRequest& request) {
    // A widget dialog needs a QApplication and its thread; otherwise the engine gets a ReportError
    // in place of a dialog.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        throw report::ReportError("The print dialog can only be shown on the main thread.");

    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(request.Printer);
    printer.setCopyCount(request.Copies);
    QPrintDialog dialog(&printer);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    // A report with no pages still offers a range, e.g. PageCount 0 gives setMinMax(1, 1).
    dialog.setMinMax(1, std::max(1, request.PageCount));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    report::DialogChoice choice;
    choice.Printer = printer.printerName();
    choice.Copies = printer.copyCount();
    // The page fields are set only when the operator picked a page range; otherwise they keep
    // DialogChoice's own values.
    if (dialog.printRange() == QAbstractPrintDialog::PageRange) {
        choice.FromPage = printer.fromPage();
        choice.ToPage = printer.toPage();
    }
    return choice;
}

}  // namespace

void InstallReportDialogs() {
    report::SetReportPrintDialog(ShowReportPrintDialog);
    report::SetReportNoPrinterNotifier([](const QString& message) { ShowException(message); });
}

}  // namespace ruvo::ui
