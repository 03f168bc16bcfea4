// Benchmark: loading a report job's prepared-pages document, without printing it.
//
//   build/bin/report_load_bench [rounds] [--pages N] [--load-only]
//
// The document is the delivery list of report_job_bench (20 pages unless told another),
// as the engine's own writer writes it. Each round times, one after the other on the same
// bytes:
//   load:   PreparedPages::LoadFromStream, the whole road a received job's payload takes
//           before rendering;
//   reader: a bare QXmlStreamReader pass that takes every start element's attributes, the
//           floor the loader stands on;
//   shape:  the loader's shape scan alone.
// Prints the median and the fastest of each, in milliseconds. --load-only times the load
// alone (for a profiler).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/DeliveryList.h"
#include "bench/Median.h"
#include "platform/report/DocumentLimits.h"
#include "platform/report/Report.h"

namespace {

// Milliseconds that one call of `work` takes; `sink` keeps the result alive.
template <typename F>
double Time(F&& work, long long& sink) {
    QElapsedTimer timer;
    timer.start();
    sink += work();
    return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 50;
    int pages = 20;
    bool loadOnly = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--pages") && i + 1 < args.size())
            pages = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--load-only"))
            loadOnly = true;
        else
            rounds = std::max(1, args[i].toInt());
    }

    QByteArray bytes;
    bench::MakeDeliveryList(QStringLiteral("Delivery list"), pages).SaveToStream(bytes);

    const auto load = [&]() -> long long {
        ruvo::report::PreparedPages loaded;
        loaded.LoadFromStream(bytes);
        return loaded.Count();
    };
    const auto reader = [&]() -> long long {
        QXmlStreamReader x(bytes);
        long long attributes = 0;
        while (!x.atEnd())
            if (x.readNext() == QXmlStreamReader::StartElement) attributes += x.attributes().size();
        return attributes;
    };
    const auto shape = [&]() -> long long {
        return ruvo::report::limits::ScanXmlShape(bytes).has_value() ? 1 : 0;
    };

    long long sink = 0;
    sink += load();  // once before timing: the first load pays for Qt's lazy set-up
    std::vector<double> loadMs, readerMs, shapeMs;
    for (int round = 0; round < rounds; ++round) {
        loadMs.push_back(Time(load, sink));
        if (loadOnly) continue;
        readerMs.push_back(Time(reader, sink));
        shapeMs.push_back(Time(shape, sink));
    }
    std::printf("%d pages, %lld bytes, %d rounds\n", pages, static_cast<long long>(bytes.size()),
                rounds);
    std::printf("%-8s %10s %10s\n", "", "median ms", "fastest ms");
    const auto row = [](const char* name, const std::vector<double>& ms) {
        std::printf("%-8s %10.2f %10.2f\n", name, bench::Median(ms),
                    *std::min_element(ms.begin(), ms.end()));
    };
    row("load", loadMs);
    if (!loadOnly) {
        row("reader", readerMs);
        row("shape", shapeMs);
    }
    return sink == 0 ? 1 : 0;
}
