#include "platform/net/Log.h"

namespace ruvo::net {

// Warnings and worse by default: ordinary work says nothing.
Q_LOGGING_CATEGORY(lcNet, "ruvo.net", QtWarningMsg)

}  // namespace ruvo::net
