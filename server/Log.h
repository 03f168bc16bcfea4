#pragma once

#include <QLoggingCategory>

namespace ruvo::server {

// ruvo.server: the form's failures that the window doesn't show. Debug messages only, off unless
// switched on (QT_LOGGING_RULES="ruvo.server.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcServer)

}  // namespace ruvo::server
