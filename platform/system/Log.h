#pragma once

#include <QLoggingCategory>

namespace ruvo::sys {

// ruvo.system: what the operating system refused that nobody is told about. Debug messages only,
// off unless switched on (QT_LOGGING_RULES="ruvo.system.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcSystem)

}  // namespace ruvo::sys
