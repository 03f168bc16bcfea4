#pragma once

// Placeholder: to be built (pages and objects of a report).
#include <QString>
#include <QStringList>

namespace ruvo::report {
struct ReportObject {
    QString Name;
    QStringList Memo;
};
struct PageModel {};
}  // namespace ruvo::report
