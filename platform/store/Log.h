#pragma once

#include <QLoggingCategory>

namespace ruvo::store {

// ruvo.store: failures of the settings file that are taken as an answer. Debug messages only, off
// unless switched on (QT_LOGGING_RULES="ruvo.store.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcStore)

}  // namespace ruvo::store
