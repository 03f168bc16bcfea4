#include "platform/system/Log.h"

namespace ruvo::sys {

// Warnings and worse by default: ordinary work says nothing.
Q_LOGGING_CATEGORY(lcSystem, "ruvo.system", QtWarningMsg)

}  // namespace ruvo::sys
