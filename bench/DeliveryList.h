/*
 * Builds the report that the report-job benches send. MakeDeliveryList numbers pages from 1 and
 * fills each one from MakeDeliveryPage, which lays out the heading, the rows and the bar code.
 */
#pragma once

// The report the report-job benches send and load: a delivery list of N pages, each a
// heading, a table of 30 framed rows and a bar code (61 objects a page).

#include <QString>

#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"

namespace bench {

inline ruvo::report::PageModel MakeDeliveryPage(int number) {
    namespace report = ruvo::report;
    report::PageModel page = report::PageModel::A4(10);
    report::FontSpec heading;
    heading.SizePt = 16;
    heading.Bold = true;
    page.Add(report::ReportObject::MakeMemo(QStringLiteral("Heading"),
                                            QStringLiteral("Delivery list, page %1").arg(number),
                                            {0, 0, 190, 10}, heading));
    report::FontSpec cell;
    cell.SizePt = 9;
    for (int row = 0; row < 30; ++row) {
        // Rows stand 7.5 apart from 15, so the last row (29) starts at 232.5 and ends at 240,
        // above the bar code at 250.
        const double top = 15 + row * 7.5;
        auto item = report::ReportObject::MakeMemo(
            QStringLiteral("Item"),
            QStringLiteral("Article %1-%2  Ruvo trading goods, carton of twelve")
                .arg(number)
                .arg(row + 1),
            {0, top, 140, 7.5}, cell);
        item.Frame = report::FrameSpec{true, true, true, true, report::PenSpec{}};
        page.Add(item);
        auto amount = report::ReportObject::MakeMemo(
            QStringLiteral("Amount"), QString::number((row + 1) * 12), {140, top, 50, 7.5}, cell);
        amount.HorzAlign = report::HAlign::Right;
        // The amount cell takes the item's frame, so both cells of a row are boxed alike.
        amount.Frame = item.Frame;
        page.Add(amount);
    }
    // The page number is padded to four digits: page 7 gives RUVO-0007.
    page.Add(report::ReportObject::MakeBarcode(
        QStringLiteral("Code"), report::BarcodeType::Code128,
        QStringLiteral("RUVO-%1").arg(number, 4, 10, QLatin1Char('0')), {0, 250, 80, 20}));
    return page;
}

inline ruvo::report::PreparedPages MakeDeliveryList(const QString& title, int pages) {
    ruvo::report::PreparedPages doc;
    doc.ReportName = title;
    // With pages at 0 or below, the loop never runs and the document has no pages.
    for (int i = 1; i <= pages; ++i) doc.Pages.push_back(MakeDeliveryPage(i));
    return doc;
}

}  // namespace bench
