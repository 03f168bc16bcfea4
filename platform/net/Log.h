#pragma once

#include <QLoggingCategory>

namespace ruvo::net {

// ruvo.net: failures of connections and listeners that end without a word. Debug messages only, off
// unless switched on (QT_LOGGING_RULES="ruvo.net.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcNet)

}  // namespace ruvo::net
