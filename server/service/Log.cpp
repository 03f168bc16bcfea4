#include "server/service/Log.h"

namespace ruvo::service {

Q_LOGGING_CATEGORY(lcService, "ruvo.service", QtWarningMsg)

}  // namespace ruvo::service
