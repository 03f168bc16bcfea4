#include <gtest/gtest.h>

#include <QString>

#include "platform/system/Trim.h"

using ruvo::sys::Trim;

TEST(Trim, RemovesBlanksAndControlCharactersAtTheEndsOnly) {
    struct Case {
        QString text;
        QString trimmed;
    };
    const QChar nul(u'\0');
    const Case cases[] = {
        {QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.7")},
        {QStringLiteral(" \t10.0.0.7\r\n"), QStringLiteral("10.0.0.7")},
        // Every character up to U+0020 goes, NUL and U+001F included.
        {QString(nul) + QStringLiteral("\x1f 8082 \x01") + QString(nul), QStringLiteral("8082")},
        // Inside the text nothing is removed.
        {QStringLiteral("  a \t b  "), QStringLiteral("a \t b")},
        // Other white space stays: no-break space, ideographic space, a right-to-left mark.
        {QStringLiteral(u"\u00a0RuvoPdf\u3000"), QStringLiteral(u"\u00a0RuvoPdf\u3000")},
        {QStringLiteral(u" \u200fچاپگر "), QStringLiteral(u"\u200fچاپگر")},
        {QStringLiteral(" \t\r\n "), QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(Trim(c.text), c.trimmed) << qPrintable(c.text);
}
