/*
 * Moves two indices inward past characters at or below U+0020 and returns what lies between;
 * blank-only text gives an empty string.
 */
#include "platform/system/Trim.h"

namespace ruvo::sys {

QString Trim(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= u' ') ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ') --last;
    return text.mid(first, last - first);
}

}  // namespace ruvo::sys
