#include "platform/report/Log.h"

namespace ruvo::report {

// Warnings and worse by default: ordinary work says nothing.
Q_LOGGING_CATEGORY(lcReport, "ruvo.report", QtWarningMsg)

}  // namespace ruvo::report
