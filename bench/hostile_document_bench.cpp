// Benchmark: what hostile prepared-pages documents cost the engine, beside a plain document
// of the same size. Each document is loaded and, when the loader takes it, rendered page by
// page onto a PDF device at 1200 dpi, as a print does (the PDF goes into memory, not to
// CUPS).
//
//   build/bin/hostile_document_bench [--size MiB] [--timeout s] [--only NAME]
//
// Every measurement runs in a fresh process of its own (the program starts itself with
// --run), so that one's peak memory can't hide another's. Measured: the time from the
// payload in memory to the last page drawn, and the peak growth of the resident set over
// that time (VmHWM after the peak was reset, less the resident set before). Prints, per
// shape: its size, the outcome (refused or printed), seconds per MiB and peak growth per
// MiB, and both as ratios to the plain document of the same size. The goal is no ratio
// above 4. Rich-text shapes hold as much rich text as the document's size allows, padded
// with rules. A case that takes longer than --timeout is cut off and shown as such.

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "platform/report/DocumentLimits.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"

namespace report = ruvo::report;

namespace {

const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Fills pages of at most `perPage` copies of `object` until the document reaches `size`.
QByteArray Pages(const QByteArray& object, qsizetype size, int perPage = 200,
                 const QByteArray& pageAttributes = {}) {
    QByteArray doc = kHead + "<preparedreport name=\"bench\">";
    while (doc.size() < size) {
        doc += "<page" + pageAttributes + ">";
        for (int i = 0; i < perPage && doc.size() < size; ++i) doc += object;
        doc += "</page>";
    }
    return doc + "</preparedreport>";
}

QByteArray Rich(const QString& html,
                const char* box = "left=\"0\" top=\"0\" width=\"180\" height=\"250\"") {
    return QByteArray("<richtext ") + box + ">" + html.toHtmlEscaped().toUtf8() + "</richtext>";
}

// Rich texts of `html`, as many as a document of `size` may weigh (but one), each followed by
// a rule whose name pads the document to `size`: a shape at the rich-text allowance.
QByteArray AtAllowance(const QString& html, qsizetype size, int perPage,
                       const char* box = "left=\"0\" top=\"0\" width=\"180\" height=\"250\"") {
    std::int64_t weight = 1;
    report::limits::CheckRichText(html, &weight);
    const QByteArray rich = Rich(html, box);
    const std::int64_t count =
        std::max<std::int64_t>(1, report::limits::RichTextAllowance(size) / weight - 1);
    QByteArray object = rich;
    for (qsizetype pad = size / count + 1 - rich.size(); pad > 15;) {
        const qsizetype name = std::min<qsizetype>(pad - 15, 200'000);
        object += "<line name=\"" + QByteArray(name, 'p') + "\"/>";
        pad -= name + 15;
    }
    return Pages(object, size, perPage);
}

QString Tables(int depth) {
    return QStringLiteral("<table border=\"1\"><tr><td>").repeated(depth) + QStringLiteral("x") +
           QStringLiteral("</td></tr></table>").repeated(depth);
}

// A report as the engine's writer writes it: pages of framed memos in rows, with rules.
QByteArray Plain(qsizetype size) {
    report::PreparedPages pages;
    pages.ReportName = QStringLiteral("plain");
    QByteArray doc;
    qsizetype want = 1;
    for (int p = 0;; ++p) {
        report::PageModel page = report::PageModel::A4(10);
        for (int r = 0; r < 40; ++r) {
            for (int c = 0; c < 5; ++c) {
                report::ReportObject m = report::ReportObject::MakeMemo(
                    QStringLiteral("Cell"), QStringLiteral("Item %1, row %2").arg(p).arg(r),
                    {c * 38.0, r * 6.5, 38, 6.5});
                m.Frame = report::FrameSpec{true, true, true, true, report::PenSpec{}};
                page.Add(m);
            }
            page.Add(report::ReportObject::MakeLine(QStringLiteral("Rule"), {0, r * 6.5, 190, 0}));
        }
        pages.Pages.push_back(page);
        if (static_cast<qsizetype>(pages.Pages.size()) < want) continue;
        pages.SaveToStream(doc);
        if (doc.size() >= size) return doc;
        // Pages alike are alike in size: enough of them at once, then page by page.
        want = std::max<qsizetype>(want + 1, size * want / doc.size());
    }
}

QByteArray Picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "<picture width=\"150\" height=\"150\">" + png.toBase64() + "</picture>";
}

// A QR code of `data` and, after it, padding enough to keep its data within the bar-code
// bytes allowed per byte of the document.
QByteArray Qr(const QByteArray& data) {
    const QByteArray qr = "<barcode type=\"qr\" width=\"40\" height=\"40\">" + data + "</barcode>";
    const qsizetype pad = data.size() * report::limits::kBytesPerBarcodeByte - qr.size() - 14;
    return qr + "<line name=\"" + QByteArray(std::max<qsizetype>(1, pad), 'p') + "\"/>";
}

using Maker = std::function<QByteArray(qsizetype size)>;

const std::vector<std::pair<const char*, Maker>>& Shapes() {
    static const std::vector<std::pair<const char*, Maker>> shapes = {
        {"attributes",
         [](qsizetype size) {
             QByteArray memo = "<memo";
             for (int i = 0; memo.size() < size; ++i)
                 memo += " a" + QByteArray::number(i) + "=\"1\"";
             return kHead + "<preparedreport><page>" + memo + "/></page></preparedreport>";
         }},
        {"tables-3000-deep", [](qsizetype size) { return Pages(Rich(Tables(3000)), size, 10); }},
        {"tables-too-deep",
         [](qsizetype size) {
             return Pages(Rich(Tables(report::limits::kRichTextNesting + 1).repeated(4)), size, 20);
         }},
        {"small-deep-tables",
         [](qsizetype size) {
             return AtAllowance(Tables(report::limits::kRichTextNesting).repeated(4), size, 20);
         }},
        {"deep-tables",
         [](qsizetype size) {
             const int depth = report::limits::kRichTextNesting;
             return AtAllowance(Tables(depth).repeated(240), size, 1);
         }},
        {"tiny-rich-texts",
         [](qsizetype size) {
             return AtAllowance(QStringLiteral("x"), size, 5000, "width=\"10\" height=\"10\"");
         }},
        {"deep-lists",
         [](qsizetype size) {
             const int depth = report::limits::kRichTextNesting;
             const QString list = QStringLiteral("<ul><li>a").repeated(depth) +
                                  QStringLiteral("</li></ul>").repeated(depth);
             return AtAllowance(list.repeated(20), size, 20);
         }},
        {"flat-table",
         [](qsizetype size) {
             return AtAllowance(
                 QStringLiteral("<table>") +
                     (QStringLiteral("<tr>") + QStringLiteral("<td>c").repeated(10)).repeated(500) +
                     QStringLiteral("</table>"),
                 size, 1);
         }},
        {"flat-lists",
         [](qsizetype size) {
             return AtAllowance((QStringLiteral("<ul>") + QStringLiteral("<li>c").repeated(10) +
                                 QStringLiteral("</ul>"))
                                    .repeated(500),
                                size, 1);
         }},
        {"bare-lines", [](qsizetype size) { return Pages("<line/>", size, 10000); }},
        {"short-lines",
         [](qsizetype size) {
             return Pages("<line left=\"1\" top=\"2\" width=\"150\" height=\"0\"/>", size, 10000);
         }},
        {"long-word",
         [](qsizetype size) {
             return Pages(
                 "<memo width=\"30\" height=\"250\"><p>" + QByteArray(262144, 'W') + "</p></memo>",
                 size, 1);
         }},
        {"empty-memo-lines",
         [](qsizetype size) {
             return Pages("<memo width=\"100\" height=\"250\">" +
                              QByteArray("<p/>").repeated(60000) + "</memo>",
                          size, 4);
         }},
        {"long-rich-text",
         [](qsizetype size) {
             return AtAllowance(
                 QStringLiteral("<p>Lorem ipsum dolor sit amet, consectetur.</p>").repeated(5000),
                 size, 1);
         }},
        {"many-pages",
         [](qsizetype size) {
             // At the pages allowed per byte of the document.
             const QByteArray name =
                 " name=\"" + QByteArray(report::limits::kBytesPerPage - 15, 'p') + "\"";
             return Pages({}, size, 1, name);
         }},
        {"combining-marks",
         [](qsizetype size) {
             // One letter and as many marks on it as a text may hold.
             const QByteArray marks =
                 QString(report::limits::kTextLength - 1, QChar(0x0301)).toUtf8();
             return Pages("<memo width=\"100\" height=\"100\"><p>a" + marks + "</p></memo>", size,
                          1);
         }},
        {"marks-at-limit",
         [](qsizetype size) {
             // Letters each under as many marks as allowed, as many as a text may hold.
             const QByteArray letter =
                 "a" + QString(report::limits::kMarksInARow, QChar(0x0301)).toUtf8();
             return Pages("<memo width=\"100\" height=\"100\"><p>" +
                              letter.repeated(report::limits::kTextLength /
                                              (report::limits::kMarksInARow + 1)) +
                              "</p></memo>",
                          size, 1);
         }},
        {"qr-dense",
         [](qsizetype size) {
             return Pages("<barcode type=\"qr\">" + QByteArray(2000, '7') + "</barcode>", size, 30);
         }},
        {"qr-digits", [](qsizetype size) { return Pages(Qr(QByteArray(2000, '7')), size, 30); }},
        {"qr-bytes", [](qsizetype size) { return Pages(Qr(QByteArray(2000, 'a')), size, 30); }},
        {"big-pictures", [](qsizetype size) { return Pages(Picture(5000, 5000), size, 4); }},
        {"pictures-at-px-per-byte",
         [](qsizetype size) {
             // Flat 1000 x 1000 pictures with padding enough to stay within the pixels
             // allowed per byte of the document.
             const QByteArray picture = Picture(1000, 1000);
             const QByteArray pad =
                 "<memo name=\"" +
                 QByteArray(1'000'000 / report::limits::kPicturePixelsPerByte - picture.size(),
                            'p') +
                 "\"/>";
             return Pages(picture + pad, size, 20);
         }},
    };
    return shapes;
}

std::int64_t ProcStatus(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void RenderToPdf(const report::PreparedPages& pages) {
    if (pages.Pages.empty()) return;
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    report::RenderPdf(pages, 1, static_cast<int>(pages.Pages.size()), buffer, 1200);
}

// The child: builds one document, then measures loading and rendering it.
int Run(const QString& shape, qsizetype size) {
    QByteArray doc;
    if (shape == QLatin1String("plain")) {
        doc = Plain(size);
    } else {
        for (const auto& [name, make] : Shapes())
            if (shape == QLatin1String(name)) doc = make(size);
    }
    if (doc.isEmpty()) return 2;
    const std::int64_t before = ProcStatus("VmRSS:");
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");  // resets the peak
    clear.close();
    QElapsedTimer timer;
    timer.start();
    bool printed = true;
    {
        report::PreparedPages pages;
        try {
            pages.LoadFromStream(doc);
        } catch (const report::ReportError&) {
            printed = false;
        }
        if (printed) RenderToPdf(pages);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const std::int64_t growth = std::max<std::int64_t>(0, ProcStatus("VmHWM:") - before);
    std::printf("%lld %s %.6f %lld\n", static_cast<long long>(doc.size()),
                printed ? "printed" : "refused", seconds, static_cast<long long>(growth));
    return 0;
}

struct Result {
    bool ok = false;
    qint64 bytes = 0;
    QString outcome;
    double seconds = 0;
    double growth = 0;
};

Result Measure(const QString& shape, qsizetype size, int timeoutSeconds) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--run"), shape, QString::number(size)});
    Result r;
    if (!child.waitForFinished(timeoutSeconds * 1000)) {
        child.kill();
        child.waitForFinished();
        r.outcome = QStringLiteral("> %1 s").arg(timeoutSeconds);
        return r;
    }
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitCode() != 0 || parts.size() != 4) {
        r.outcome = QStringLiteral("failed (%1)").arg(child.exitCode());
        return r;
    }
    r.ok = true;
    r.bytes = parts[0].toLongLong();
    r.outcome = QString::fromLatin1(parts[1]);
    r.seconds = parts[2].toDouble();
    r.growth = parts[3].toDouble();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--run"))
        return Run(args[2], args[3].toLongLong());

    double mib = 1;
    int timeout = 120;
    QString only;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size")) mib = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--timeout")) timeout = args[i + 1].toInt();
        if (args[i] == QLatin1String("--only")) only = args[i + 1];
    }
    const qsizetype size = static_cast<qsizetype>(mib * 1024 * 1024);
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("%-18s %9s %8s %9s %10s %7s %7s\n", "shape", "KiB", "outcome", "s/MiB", "MiB/MiB",
                "time x", "mem x");
    std::map<qint64, Result> plain;  // by size
    for (const auto& [name, make] : Shapes()) {
        if (!only.isEmpty() && only != QLatin1String(name)) continue;
        const Result r = Measure(QString::fromLatin1(name), size, timeout);
        if (!r.ok) {
            std::printf("%-18s %9s %8s\n", name, "", qPrintable(r.outcome));
            continue;
        }
        const Result p = Measure(QStringLiteral("plain"), r.bytes, timeout);
        const double mb = r.bytes / kMiB;
        const double pmb = p.bytes / kMiB;
        const double ts = r.seconds / mb;
        const double ms = r.growth / kMiB / mb;
        const double pts = p.ok ? p.seconds / pmb : 0;
        const double pms = p.ok ? p.growth / kMiB / pmb : 0;
        std::printf(
            "%-18s %9.0f %8s %9.3f %10.1f %7.2f %7.2f   (plain %.0f KiB: %.3f s/MiB, %.1f "
            "MiB/MiB)\n",
            name, r.bytes / 1024.0, qPrintable(r.outcome), ts, ms, pts > 0 ? ts / pts : 0,
            pms > 0 ? ms / pms : 0, p.bytes / 1024.0, pts, pms);
        std::fflush(stdout);
    }
    return 0;
}
