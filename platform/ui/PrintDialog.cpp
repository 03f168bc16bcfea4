#include "platform/ui/PrintDialog.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <mutex>
#include <stdexcept>

namespace ruvo::ui {
namespace {

std::mutex g_mutex;
PrinterChoiceAnswerer g_answerer;
// The dialog's current printer; empty until a printer has been chosen in the dialog.
QString g_current;

// The printer the dialog opens on: the one chosen last while it is still installed,
// otherwise the system's default printer.
QPrinterInfo OpeningPrinter() {
    if (!g_current.isEmpty()) {
        const QPrinterInfo chosen = QPrinterInfo::printerInfo(g_current);
        if (!chosen.isNull()) return chosen;
    }
    return QPrinterInfo::defaultPrinter();
}

}  // namespace

std::optional<QString> ChoosePrinter(QWidget* parent) {
    const QPrinterInfo opening = OpeningPrinter();
    if (opening.isNull())
        throw std::runtime_error("There is no default printer currently selected");

    PrinterChoiceAnswerer answerer;
    {
        std::lock_guard lock(g_mutex);
        answerer = g_answerer;
    }
    std::optional<QString> chosen;
    if (answerer) {
        chosen = answerer(opening.printerName());
    } else {
        QPrinter printer(opening);
        QPrintDialog dialog(&printer, parent);
        dialog.setOptions(QAbstractPrintDialog::PrintCollateCopies |
                          QAbstractPrintDialog::PrintShowPageSize);
        if (dialog.exec() == QDialog::Accepted) chosen = printer.printerName();
    }
    if (chosen) g_current = *chosen;
    return chosen;
}

void SetPrinterChoiceAnswerer(PrinterChoiceAnswerer answerer) {
    std::lock_guard lock(g_mutex);
    g_answerer = std::move(answerer);
}

}  // namespace ruvo::ui
