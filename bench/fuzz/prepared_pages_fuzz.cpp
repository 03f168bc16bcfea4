// libFuzzer target: the prepared-pages loader (PreparedPages::LoadFromStream), the reader of
// every report job's payload.
//
// Besides the sanitizers: a document the loader takes must come back the same through the
// engine's own writer. What it wrote once it must read again, and writing that again gives
// the same bytes; a difference aborts, so libFuzzer keeps the input.

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/report/Report.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Colours and fonts of the page model want a GUI application; no window is shown.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(*argc, *argv);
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
    return 0;
}
