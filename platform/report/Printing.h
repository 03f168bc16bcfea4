#pragma once

// Inside the engine: printing prepared pages (Report::Print goes through here).

#include <QString>

#include "platform/report/Report.h"

namespace ruvo::report::detail {

bool PrintPages(const PreparedPages& pages, const PrintOptions& options, const QString& jobTitle);

}  // namespace ruvo::report::detail
