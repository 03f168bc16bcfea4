#pragma once

// The printers the report engine prints on: the installed printers as CUPS lists them and
// one process-wide current printer, at first the CUPS default. A print whose printer name
// is found among the installed printers (ignoring letter case, untrimmed) makes that
// printer current for every later print in the process; a name not found leaves it.

#include <QString>
#include <QStringList>
#include <optional>

namespace ruvo::report {

// The installed printers at this moment (empty without a running cupsd or a queue).
QStringList InstalledPrinters();

// The installed printer whose name equals name ignoring letter case, with its own spelling.
std::optional<QString> FindPrinter(const QString& name);

// The printer a print that names no installed printer goes to; empty when there is none.
QString CurrentPrinter();

// Forgets the current printer, so the next print starts from the CUPS default again.
// For tests that need a known starting point.
void ResetCurrentPrinter();

// The text of the engine's error box when no printer is installed.
QString NoPrinterMessage();

}  // namespace ruvo::report
