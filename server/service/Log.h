#pragma once

#include <QLoggingCategory>

namespace ruvo::service {

// ruvo.service: failures of requests that neither the window nor the sender is told of.
// Debug messages only, off unless switched on (QT_LOGGING_RULES="ruvo.service.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcService)

}  // namespace ruvo::service
