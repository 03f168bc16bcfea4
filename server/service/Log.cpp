#include "server/service/Log.h"

namespace ruvo::service {

// Warnings and worse by default: ordinary work says nothing.
Q_LOGGING_CATEGORY(lcService, "ruvo.service", QtWarningMsg)

}  // namespace ruvo::service
