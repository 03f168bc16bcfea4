#pragma once

// Process-wide format settings of the program's own.
//
// Qt has no process-wide decimal separator that could be set: a QLocale's decimal point
// belongs to its language and country, and QLocale::setDefault can only choose among
// those. So the separator the program sets lives here, and code that formats numbers for
// the operator reads it from here.

#include <QChar>

namespace ruvo::sys {

// The decimal separator; the system locale's until it is set.
QChar DecimalSeparator();
void SetDecimalSeparator(QChar separator);
// Back to the system locale's separator.
void ResetFormatSettings();

}  // namespace ruvo::sys
