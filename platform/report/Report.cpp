/*
 * Prepares a report by copying each template page, replacing the "[Date]" and "[Time]"
 * placeholders in memo lines and HTML, and appending the copy to PreviewPages. It also looks up
 * template objects by name and formats the date and time that preparation inserts.
 */
#include "platform/report/Report.h"

#include <QLocale>

#include "platform/report/ReportModel.h"

namespace ruvo::report {
namespace {

// Only A to Z are folded to lower case, so "MEMO1" matches "memo1", but "Ä" does not match "ä".
// Strings of different lengths are unequal at once.
bool AsciiEqualIgnoringCase(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= u'A' && x <= u'Z') x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z') y += u'a' - u'A';
        if (x != y) return false;
    }
    return true;
}

QString Expand(QString text, const QString& date, const QString& time) {
    text.replace(QLatin1String("[Date]"), date);
    text.replace(QLatin1String("[Time]"), time);
    return text;
}

}  // namespace

QString FormatDate(const QDate& date) {
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString FormatTime(const QTime& time) {
    return time.toString(QStringLiteral("HH:mm:ss"));
}

PreparedPages::PreparedPages() = default;
PreparedPages::~PreparedPages() = default;
PreparedPages::PreparedPages(const PreparedPages&) = default;
PreparedPages& PreparedPages::operator=(const PreparedPages&) = default;

int PreparedPages::Count() const {
    return static_cast<int>(Pages.size());
}

void PreparedPages::Clear() {
    Pages.clear();
}

Report::Report() = default;
Report::~Report() = default;

bool Report::PrepareReport(bool clearLastReport) {
    // The clock is read once, so every page and object of one preparation shows the same date and
    // time, even when the work crosses a second.
    PreparedAt = QDateTime::currentDateTime();
    const QString date = FormatDate(PreparedAt.date());
    const QString time = FormatTime(PreparedAt.time());
    // With clearLastReport false, the new pages go after those already prepared, so repeated calls
    // add up pages.
    if (clearLastReport) PreviewPages.Clear();
    PreviewPages.ReportName = Name;
    for (const PageModel& design : TemplatePages) {
        // A copy is expanded, so the template keeps its placeholders for the next preparation.
        PageModel page = design;
        for (ReportObject& o : page.Objects) {
            for (QString& line : o.Memo) line = Expand(line, date, time);
            o.Html = Expand(o.Html, date, time);
        }
        PreviewPages.Pages.push_back(std::move(page));
    }
    // Nothing above can fail, so the result is always true.
    return true;
}

// Pages are searched in order, then objects in order. The pointer points into a page's Objects
// vector and stays valid until that vector or TemplatePages reallocates.
ReportObject* Report::FindObject(const QString& name) {
    for (PageModel& page : TemplatePages)
        for (ReportObject& o : page.Objects)
            if (AsciiEqualIgnoringCase(o.Name, name)) return &o;
    return nullptr;
}

}  // namespace ruvo::report
