#include "platform/store/Log.h"

namespace ruvo::store {

// Warnings and worse by default: ordinary work says nothing.
Q_LOGGING_CATEGORY(lcStore, "ruvo.store", QtWarningMsg)

}  // namespace ruvo::store
