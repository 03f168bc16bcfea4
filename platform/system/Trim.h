#pragma once

#include <QString>

namespace ruvo::sys {

// The text without the characters up to U+0020 (blanks and control characters) at either
// end. Other white space stays, unlike QString::trimmed(): a no-break space (U+00A0) or an
// ideographic space at an end is kept, and so is everything between the ends.
QString Trim(const QString& text);

}  // namespace ruvo::sys
