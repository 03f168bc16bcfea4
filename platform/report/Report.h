#pragma once

// Report engine: a report template, its preparation into pages, the prepared-pages
// document (save/load) and printing. Only the declarations in this file are relied on
// by the rest of the program; the engine's inner files may change freely.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ruvo::report {

// Raised when a document is refused or something else in the engine fails.
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PrintOptions {
    QString Printer;        // a printer name; looked up ignoring letter case, untrimmed
    int Copies = 1;         // below 1 prints one copy
    bool ShowDialog = true; // the engine's own print dialog before a print
};

struct PageModel;    // one page with its objects (ReportModel.h)
struct ReportObject; // one object on a page (ReportModel.h)

// The pages of a prepared report, as they travel in a report job.
class PreparedPages final {
public:
    PreparedPages();
    ~PreparedPages();
    PreparedPages(const PreparedPages&);
    PreparedPages& operator=(const PreparedPages&);

    // Writes the whole prepared-pages document (UTF-8 XML, root "preparedreport").
    void SaveToStream(QByteArray& stream) const;
    // Replaces the pages with the document's; throws ReportError when it is refused.
    void LoadFromStream(const QByteArray& stream);

    int Count() const;
    void Clear();

    QString ReportName;
    std::vector<PageModel> Pages;
};

class Report final {
public:
    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    QString Name;
    PrintOptions printOptions;
    bool ShowProgress = false;
    std::vector<PageModel> TemplatePages;  // the design
    PreparedPages PreviewPages;            // filled by PrepareReport or LoadFromStream

    // Builds the prepared pages from the template; "[Date]" and "[Time]" take the date and
    // time at which preparation began. Returns whether preparation succeeded.
    bool PrepareReport(bool clearLastReport = true);

    // The first object of the template with that name, ASCII letters compared
    // case-insensitively; null when there is none.
    ReportObject* FindObject(const QString& name);

    // Prints the prepared pages under printOptions: the engine's dialog first when
    // ShowDialog is on (cancel prints nothing). Returns whether anything was printed.
    bool Print();
};

}  // namespace ruvo::report
