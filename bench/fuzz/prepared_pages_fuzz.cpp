// libFuzzer target: the road of every report job's payload through the engine: the
// prepared-pages loader (PreparedPages::LoadFromStream), then the renderer drawing every page
// it took onto a PDF device at a printer's resolution, as a print does.
//
// Besides the sanitizers: a document the loader takes must come back the same through the
// engine's own writer. What it wrote once it must read again, and writing that again gives
// the same bytes; a difference aborts, so libFuzzer keeps the input. Run with -timeout and
// -rss_limit_mb (bench/fuzz.sh does) so that slow and memory-hungry documents are findings.

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"

namespace {

// The pages as a print draws them: each on a sheet of its own size, at 1200 dpi.
void RenderToPdf(const ruvo::report::PreparedPages& pages) {
    if (pages.Pages.empty()) return;
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    ruvo::report::RenderPdf(pages, 1, static_cast<int>(pages.Pages.size()), buffer, 1200);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Colours and fonts of the page model want a GUI application; no window is shown.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(*argc, *argv);
    // Qt's font caches are made on first use and freed by the application's end; when that
    // end came only with the static objects, Qt's own per-thread storage was gone first and
    // the caches were reported as leaked. Drawing once here and ending the application
    // before the static objects go keeps that order.
    ruvo::report::PreparedPages warmUp;
    warmUp.Pages.push_back(ruvo::report::PageModel::A4());
    warmUp.Pages.back().Add(ruvo::report::ReportObject::MakeMemo(
        QStringLiteral("Memo"), QStringLiteral("Warm up, سلام"), {0, 0, 50, 10}));
    warmUp.Pages.back().Add(ruvo::report::ReportObject::MakeRichText(
        QStringLiteral("Rich"), QStringLiteral("<b>Warm</b> up"), {0, 20, 50, 10}));
    RenderToPdf(warmUp);
    std::atexit([] { app.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ruvo::report::PreparedPages pages;
    try {
        pages.LoadFromStream(input);
    } catch (const ruvo::report::ReportError&) {
        return 0;  // refused: the job fails, as it should
    }
    QByteArray first;
    pages.SaveToStream(first);
    ruvo::report::PreparedPages again;
    try {
        again.LoadFromStream(first);
    } catch (const ruvo::report::ReportError& e) {
        std::fprintf(stderr, "the loader refuses what the writer wrote: %s\n%s\n", e.what(),
                     first.constData());
        std::abort();
    }
    QByteArray second;
    again.SaveToStream(second);
    if (first != second || again.Count() != pages.Count()) {
        std::fprintf(stderr, "a round trip changed the document:\n%s\n----\n%s\n",
                     first.constData(), second.constData());
        std::abort();
    }
    RenderToPdf(pages);
    return 0;
}
