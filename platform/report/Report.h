#pragma once

// Report engine: a report template, its preparation into pages, the prepared-pages
// document (save/load) and printing. Only the declarations in this file are relied on
// by the rest of the program; the engine's inner files may change freely.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/report/ReportModel.h"

namespace ruvo::report {

// Raised when a document is refused or something else in the engine fails.
class ReportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PrintOptions {
    QString Printer;         // a printer name; looked up ignoring letter case, untrimmed
    int Copies = 1;          // below 1 prints one copy
    bool ShowDialog = true;  // the engine's own print dialog before a print
};

// What the operator chose in the engine's print dialog. The printer stays the engine's
// current printer for later prints; copies and pages hold for that print only.
struct DialogChoice {
    QString Printer;
    int Copies = 1;    // below 1 prints one copy
    int FromPage = 0;  // 1-based page range; 0 and 0 print every page
    int ToPage = 0;
};

// Test seam for the print dialog: while an answerer is set, Print() asks it instead of
// opening the modal dialog; nullopt stands for Cancel. Set an empty function to go back to
// the real dialog. The answerer gets the printer the dialog would open with.
using PrintDialogAnswerer =
    std::function<std::optional<DialogChoice>(const QString& currentPrinter)>;
void SetReportPrintDialogAnswerer(PrintDialogAnswerer answerer);

// The engine holds no widgets: its print dialog and its error box are installed by the
// widget layer at start-up (ruvo::ui::InstallReportDialogs). Both are called on the main
// thread only.
//
// What the print dialog opens with: the printer, the copies, and the pages a range may
// name (1 to PageCount).
struct PrintDialogRequest {
    QString Printer;
    int Copies = 1;
    int PageCount = 0;
};
// Shows the dialog modally; nullopt stands for Cancel. Without one installed, a print with
// ShowDialog on (and no answerer set) raises ReportError.
using PrintDialog = std::function<std::optional<DialogChoice>(const PrintDialogRequest& request)>;
void SetReportPrintDialog(PrintDialog dialog);
// Tells the operator that no printer is installed (the text is NoPrinterMessage()). Without
// one installed, nobody is told.
using NoPrinterNotifier = std::function<void(const QString& message)>;
void SetReportNoPrinterNotifier(NoPrinterNotifier notifier);

// How preparation writes "[Date]" (the system locale's short date format) and "[Time]"
// (hours, minutes and seconds, "HH:mm:ss").
QString FormatDate(const QDate& date);
QString FormatTime(const QTime& time);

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
    QDateTime PreparedAt;                  // when the last preparation began

    // Builds the prepared pages from the template; "[Date]" and "[Time]" take the date and
    // time at which preparation began. Returns whether preparation succeeded.
    bool PrepareReport(bool clearLastReport = true);

    // The first object of the template with that name, ASCII letters compared
    // case-insensitively; null when there is none.
    ReportObject* FindObject(const QString& name);

    // Prints the prepared pages under printOptions: the engine's dialog first when
    // ShowDialog is on (cancel prints nothing; only on the main thread). Returns whether
    // anything was printed. With no printer at all (no cupsd, no queue) it posts the
    // engine's error box to the main thread without waiting for it, prints nothing and
    // returns false. Throws ReportError when the job can't be made or CUPS refuses it
    // (copies beyond the printer's limit, a stopped or deleted queue); nothing of such a job
    // prints. A title longer than CUPS takes (255 bytes of UTF-8) is cut between characters.
    // Safe to call from any thread; prints are serialised inside the engine.
    bool Print();
};

}  // namespace ruvo::report
