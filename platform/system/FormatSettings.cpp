/*
 * Keeps the separator the program sets in one atomic UTF-16 unit, where zero means unset. Readers
 * then fall back to the system locale's decimal point, or to '.' when that is empty.
 */
#include "platform/system/FormatSettings.h"

#include <QLocale>
#include <atomic>

namespace ruvo::sys {
namespace {

// 0: not set, the system's separator applies.
std::atomic<char16_t> g_decimalSeparator{0};

}  // namespace

QChar DecimalSeparator() {
    const char16_t set = g_decimalSeparator.load();
    if (set != 0) return QChar(set);
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

void SetDecimalSeparator(QChar separator) {
    g_decimalSeparator.store(separator.unicode());
}

void ResetFormatSettings() {
    g_decimalSeparator.store(0);
}

}  // namespace ruvo::sys
