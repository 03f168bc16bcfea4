#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ruvo::ui {

// The system's print dialog for choosing a printer: the printer, its properties, copies and
// collation (no page ranges, selection or printing to a file). It opens on the dialog's
// current printer: the system's default printer until a printer has been chosen in it; a
// confirmed choice becomes the current printer for the next time. Only the printer's name
// is handed back; the other settings hold for the dialog alone.
//
// Returns the chosen printer's name, or nothing when the operator cancelled. Throws
// std::runtime_error("There is no default printer currently selected") without opening
// the dialog when it has no printer to open on.
std::optional<QString> ChoosePrinter(QWidget* parent);

// Test seam: while set, ChoosePrinter() calls it in place of the modal dialog, with the
// printer the dialog would open on, and takes its answer. An empty function restores the
// real dialog.
using PrinterChoiceAnswerer = std::function<std::optional<QString>(const QString& openedOn)>;
void SetPrinterChoiceAnswerer(PrinterChoiceAnswerer answerer);

}  // namespace ruvo::ui
