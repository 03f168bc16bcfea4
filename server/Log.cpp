#include "server/Log.h"

namespace ruvo::server {

// Warnings and worse by default: ordinary work says nothing.
Q_LOGGING_CATEGORY(lcServer, "ruvo.server", QtWarningMsg)

}  // namespace ruvo::server
