#pragma once

#include <QLoggingCategory>

namespace ruvo::report {

// ruvo.report: prints that CUPS refused, with the scheduler's answer and the job's state. Debug
// messages only, off unless switched on (QT_LOGGING_RULES="ruvo.report.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcReport)

}  // namespace ruvo::report
