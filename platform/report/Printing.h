#pragma once

// Inside the engine: printing prepared pages (Report::Print goes through here).

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/report/Report.h"

namespace ruvo::report::detail {

bool PrintPages(const PreparedPages& pages, const PrintOptions& options, const QString& jobTitle);

// What CUPS lists at one moment (Printers.cpp): the installed printers and its default
// among them (empty when it has none).
struct Destinations {
    QStringList Names;
    QString Default;
};
Destinations ReadDestinations();

// The printer one print goes to (Printers.cpp), among `installed`: a name found there
// (ignoring letter case, untrimmed) becomes the current printer; any other name (empty,
// unknown, with extra blanks) prints on the current printer.
QString ResolvePrinter(const Destinations& installed, const QString& name);

// A rendered document goes to CUPS through CUPS's own interface, so that the scheduler's
// answer is read and a refused job is a failure, never a silent loss. What CUPS gets with
// a job besides the document:
struct CupsJobOptions {
    int Copies = 1;  // 1 or more; CUPS refuses more than its limit (MaxCopies)
    QString Media;   // a page size keyword ("A4"); none when empty
};

// The longest start of a title that fits an IPP name (255 bytes of UTF-8), cut between two
// characters.
QByteArray JobNameOf(const QString& title);

// Submits the PDF read from `pdf` (from its start, or as it comes from a pipe, to its end)
// as one job titled `title` on the queue `printer`, and reads the scheduler's answer and
// the job's state. `whole`, when given, is asked once everything is read: false means the
// document was cut short, and it is not handed over. Throws ReportError when CUPS refuses
// the job or the document, the queue is stopped, the document is cut short, or the job
// ended without printing; a job made before the refusal is cancelled, so nothing of it
// prints later.
void SubmitPdfJob(const QString& printer, const QString& title, const CupsJobOptions& options,
                  QIODevice& pdf, const std::function<bool()>& whole = {});

}  // namespace ruvo::report::detail
