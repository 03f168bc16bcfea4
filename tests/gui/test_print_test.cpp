// The test print: its count box, the run over the active road, and its stops.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "SendFixture.h"
#include "platform/net/TcpServer.h"
#include "platform/report/Printers.h"
#include "platform/report/Report.h"
#include "platform/report/ReportModel.h"
#include "platform/ui/SpinEdit.h"
#include "tests/support/Cups.h"
#include "tests/support/LoopbackClient.h"

using namespace sendtest;
namespace cups = ruvo::test::cups;

namespace {

// ---- the count box ----

class CountBoxTest : public ::testing::Test {
  protected:
    // Every count-box test starts from 1 within 1..500, the same bounds the form's own count box
    // is checked for further down.
    CountBoxTest() {
        box.setRange(1, 500);
        box.setValue(1);
    }
    // Builds a vertical wheel event at the box's centre, where `delta` is the angle in eighths of
    // a degree (120 is one notch), and delivers it synchronously through sendEvent so the value
    // can be read straight after the call.
    void Wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const QPointF at(box.width() / 2.0, box.height() / 2.0);
        QWheelEvent e(at, box.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&box, &e);
    }
    ruvo::ui::SpinEdit box;
};

// Traced from 1: Down stays at the minimum 1, Up gives 2, and Ctrl+Up is still a single step,
// giving 3. PageUp adds fifty for 53, PageDown returns to 3, and a second PageDown clamps at 1
// instead of reaching -47.
TEST_F(CountBoxTest, KeysStepByOneAndFiftyWithinTheBounds) {
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int want;
    };
    // The steps run in order and each expected value depends on the one before, so reordering them
    // changes every later expectation.
    const Step steps[] = {
        {Qt::Key_Down, Qt::NoModifier, 1},     {Qt::Key_Up, Qt::NoModifier, 2},
        {Qt::Key_Up, Qt::ControlModifier, 3},  {Qt::Key_PageUp, Qt::NoModifier, 53},
        {Qt::Key_PageDown, Qt::NoModifier, 3}, {Qt::Key_PageDown, Qt::NoModifier, 1},
    };
    for (const Step& s : steps) {
        QTest::keyClick(&box, s.key, s.mods);
        // Streaming the key names which step failed.
        EXPECT_EQ(box.value(), s.want) << s.key;
    }
    // Twelve pages from 1 would reach 601. They stop at 500, and a further Up at the maximum
    // changes nothing.
    for (int i = 0; i < 12; ++i) QTest::keyClick(&box, Qt::Key_PageUp);
    EXPECT_EQ(box.value(), 500);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.value(), 500);
}

// One notch steps by one and a Ctrl notch by fifty: 1→2→52→2. Two half notches of 60 add up to one
// step, 2→3. Three Ctrl notches down would give 3-150 but clamp to 1.
TEST_F(CountBoxTest, WheelStepsByOneAndByFiftyWithCtrl) {
    Wheel(120);
    EXPECT_EQ(box.value(), 2);
    Wheel(120, Qt::ControlModifier);
    EXPECT_EQ(box.value(), 52);
    Wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(box.value(), 2);
    Wheel(60);  // half a notch does nothing yet, the second half steps
    EXPECT_EQ(box.value(), 2);
    Wheel(60);
    EXPECT_EQ(box.value(), 3);
    Wheel(-120 * 3, Qt::ControlModifier);
    EXPECT_EQ(box.value(), 1);
}

// Typing, both deletions, a paste of "123" and Return must leave both the value and the shown text
// at 7. Checking the text as well catches an edit that changes what is shown without changing the
// value.
TEST_F(CountBoxTest, TypingPastingAndDeletingAreRefused) {
    box.setValue(7);
    QTest::keyClicks(&box, QStringLiteral("42"));
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClick(&box, Qt::Key_Delete);
    QTest::keyClick(&box, Qt::Key_End);
    QTest::keyClick(&box, Qt::Key_Backspace);
    QApplication::clipboard()->setText(QStringLiteral("123"));
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.value(), 7);
    EXPECT_EQ(box.text(), QStringLiteral("7"));
}

TEST_F(CountBoxTest, ValuesBeyondTheBoundsAreClamped) {
    box.setValue(900);
    EXPECT_EQ(box.value(), 500);
    box.setValue(-3);
    EXPECT_EQ(box.value(), 1);
}

// ---- the run ----

class TestPrintRun : public FormFixture {
  protected:
    // Returns early after a fatal failure in the fixture's SetUp, because the form may then be
    // missing.
    void SetUp() override {
        FormFixture::SetUp();
        if (HasFatalFailure()) return;
        form->RzCheckBox2->setChecked(true);  // the print-server road
    }
    void Press() { form->RzBitBtn4->click(); }
    // The click returns only after the whole run. Timers armed before it fire while the run waits,
    // and the tests below rely on that.
    void PressWithCount(int count, const QString& port) {
        form->RzSpinEdit1->setValue(count);
        form->RzEdit4->setText(port);
        Press();
    }
};

TEST_F(TestPrintRun, StartsAtOneWithinOneToFiveHundred) {
    EXPECT_EQ(form->RzSpinEdit1->value(), 1);
    EXPECT_EQ(form->RzSpinEdit1->minimum(), 1);
    EXPECT_EQ(form->RzSpinEdit1->maximum(), 500);
}

// A run of n sends n jobs of copies 1, all of one preparation.
TEST_F(TestPrintRun, RunOfNSendsNJobsOfOnePreparation) {
    // Each pass gets a fresh receiver, so the jobs counted are only that pass's.
    for (const int n : {1, 4}) {
        SCOPED_TRACE(n);
        RawReceiver rx;
        PressWithCount(n, rx.portText());
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(form->ErrorFlag);
        ASSERT_TRUE(rx.WaitClosed(n));
        EXPECT_EQ(rx.SyncProbe(), static_cast<std::size_t>(n));
        QByteArray doc;
        // Every job's payload must equal these serialised preview pages byte for byte, which shows
        // that all n jobs carry one preparation.
        form->frxReport2->PreviewPages.SaveToStream(doc);
        for (const QByteArray& bytes : rx.Closed()) {
            Job job;
            ASSERT_TRUE(ParseJob(bytes, job));
            EXPECT_EQ(job.command, 2);
            EXPECT_EQ(job.copies, 1);
            EXPECT_EQ(job.payload, doc);
        }
    }
}

// An unreachable print server: one error box, the run ends; the next press tries again.
TEST_F(TestPrintRun, RefusedServerStopsAFivePrintRunAfterOneBox) {
    // Nothing listens on this port. A single box and a single connection attempt for a count of 5
    // show the run stops at its first failure rather than retrying four more times.
    RefusingPort closed;
    ConnectSpy spy;
    PressWithCount(5, closed.portText());
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(spy.seen().size(), 1u);
    EXPECT_TRUE(form->ErrorFlag);

    // The flag is still set, yet this press with count 5 makes a new attempt, so an earlier
    // failure does not lock later runs.
    Press();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(spy.seen().size(), 2u);
}

// The count is read before every print: lowered during the run, it ends the run.
TEST_F(TestPrintRun, CountLoweredDuringTheRunEndsIt) {
    RawReceiver rx;
    ConnectSpy spy;
    // The first connection is held until Release, so when the timer fires at 200 ms the run is
    // stuck in its first print. Lowering the count to 1 before releasing ends it after that print.
    spy.HoldPort(rx.port());
    QTimer::singleShot(200, form.get(), [&] {
        form->RzSpinEdit1->setValue(1);
        spy.Release();
    });
    PressWithCount(5, rx.portText());
    ASSERT_TRUE(rx.WaitClosed(1));
    EXPECT_EQ(rx.SyncProbe(), 1u);
    EXPECT_TRUE(boxes.empty());
}

// A press handled while a run waits is refused, not run inside the waiting one.
TEST_F(TestPrintRun, SecondPressDuringARunIsRefused) {
    RawReceiver rx;
    ConnectSpy spy;
    spy.HoldPort(rx.port());
    bool pressedDuringRun = false;
    // The press inside the timer comes while the first run waits. Only two connection attempts,
    // not four, show it was refused rather than nested.
    QTimer::singleShot(200, form.get(), [&] {
        Press();
        pressedDuringRun = true;
        spy.Release();
    });
    PressWithCount(2, rx.portText());
    EXPECT_TRUE(pressedDuringRun);
    ASSERT_TRUE(rx.WaitClosed(2));
    EXPECT_EQ(rx.SyncProbe(), 2u);
    EXPECT_EQ(spy.seen().size(), 2u);

    // The count is still 2, so this run brings the receiver's total to four.
    Press();  // once the run is over the button works again
    ASSERT_TRUE(rx.WaitClosed(4));
}

// A header failure of the print service on one of its connection threads sets the flag,
// and the run stops before its next print although no send failed.
TEST_F(TestPrintRun, HeaderFailureOfTheServiceEndsTheRun) {
    // Port 0 lets the system pick; BoundPort reads the port it chose.
    form->IdTCPServer1->SetDefaultPort(0);
    form->IdTCPServer1->Start();
    const std::uint16_t servicePort = form->IdTCPServer1->BoundPort();
    ASSERT_NE(servicePort, 0);

    RawReceiver rx;
    ConnectSpy spy;
    spy.HoldPort(rx.port());
    bool flagSeen = false;
    QTimer::singleShot(200, form.get(), [&] {
        {
            // The client's scope closes the connection, so the service reads two bytes of a
            // command word and then the end of the stream. The print is released only once the
            // flag is seen, so the run finds it before its second print and stops at one job
            // without a box.
            ruvo::test::LoopbackClient broken(servicePort);
            broken.WriteBytes(std::string_view("\0\0", 2));  // half a command word
            broken.Close();
        }
        flagSeen = WaitUntil([&] { return form->ErrorFlag.load(); });
        spy.Release();
    });
    PressWithCount(3, rx.portText());
    EXPECT_TRUE(flagSeen);
    ASSERT_TRUE(rx.WaitClosed(1));
    EXPECT_EQ(rx.SyncProbe(), 1u);
    EXPECT_TRUE(boxes.empty());
    form->IdTCPServer1->Stop();
}

// ---- the test report ----

TEST_F(TestPrintRun, TestReportIsTheDesignedPage) {
    // Paper sizes and margins are in millimetres, so 210 by 297 is portrait A4.
    ruvo::report::Report& r = *form->frxReport2;
    ASSERT_EQ(r.TemplatePages.size(), 1u);
    const ruvo::report::PageModel& page = r.TemplatePages[0];
    EXPECT_EQ(page.Name, QStringLiteral("Page1"));
    EXPECT_EQ(page.PaperWidth, 210);
    EXPECT_EQ(page.PaperHeight, 297);
    EXPECT_EQ(page.Orientation, ruvo::report::PageOrientation::Portrait);
    for (const double margin :
         {page.LeftMargin, page.TopMargin, page.RightMargin, page.BottomMargin})
        EXPECT_EQ(margin, 10);

    struct Want {
        const char* name;
        const char* text;
        QRectF mm;
    };
    // Bounds are (left, top, width, height) in millimetres, compared exactly.
    const Want wants[] = {
        {"Memo1", "Test Print Ruvo", {7, 11, 65, 10}},
        {"Date", "[Date]", {74, 11, 64, 9}},
        {"Time", "[Time]", {141, 10, 44, 10}},
    };
    ASSERT_EQ(page.Objects.size(), std::size(wants));
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        const ruvo::report::ReportObject* o = r.FindObject(QString::fromLatin1(w.name));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->Kind, ruvo::report::ObjectKind::Memo);
        EXPECT_EQ(o->Memo, QStringList{QString::fromUtf8(w.text)});
        EXPECT_EQ(o->BoundsMm(), w.mm);
        EXPECT_EQ(o->Font.Family, QStringLiteral("Arial"));
        EXPECT_DOUBLE_EQ(o->Font.SizePt, 21.75);  // 29 px at 96 dpi
        EXPECT_FALSE(o->Font.Bold || o->Font.Italic || o->Font.Underline || o->Font.StrikeOut);
        EXPECT_FALSE(o->Frame.Any());
    }
    // It names no destination of its own.
    for (const char* name : {"IP", "ip", "Port", "PORT"})
        EXPECT_EQ(r.FindObject(QString::fromLatin1(name)), nullptr);
    // ShowDialog is the reason the local road asks a dialog for every print.
    EXPECT_EQ(r.printOptions.Copies, 1);
    EXPECT_TRUE(r.printOptions.ShowDialog);

    // Arial, or a font with its metrics where Arial is not installed.
    const QString family = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    EXPECT_TRUE(family == QStringLiteral("Arial") || family == QStringLiteral("Liberation Sans"))
        << family.toStdString();
}

TEST_F(TestPrintRun, PreparationWritesTheDateAndTimeOfItsStart) {
    ruvo::report::Report& r = *form->frxReport2;
    // The expected date and time come from PreparedAt rather than the clock, so a second or a
    // midnight passing during the test cannot break the comparison.
    ASSERT_TRUE(r.PrepareReport(true));
    ASSERT_EQ(r.PreviewPages.Count(), 1);
    QStringList texts;
    // A multi-line memo is joined with line feeds, so each object gives one entry in object order.
    for (const auto& o : r.PreviewPages.Pages[0].Objects) texts << o.Memo.join(u'\n');
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Test Print Ruvo"),
                                  ruvo::report::FormatDate(r.PreparedAt.date()),
                                  ruvo::report::FormatTime(r.PreparedAt.time())}));
}

// ---- the local road ----

class LocalTestPrint : public TestPrintRun {
  protected:
    // The printer choice is reset so an earlier test's choice cannot carry over. The unique title
    // names the report, which lets this test's jobs be told apart from others in the queues.
    void SetUp() override {
        TestPrintRun::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(cups::EnvironmentReady());
        ruvo::report::ResetCurrentPrinter();
        title = cups::UniqueTitle(QStringLiteral("test-print"));
        form->frxReport2->Name = title;
    }
    void TearDown() override {
        // The answerer is cleared before the base teardown destroys the form, so no later dialog
        // reaches this fixture's `asked`.
        ruvo::report::SetReportPrintDialogAnswerer({});
        ruvo::report::ResetCurrentPrinter();
        TestPrintRun::TearDown();
    }
    // Answers the dialogs in turn: true prints on the second PDF queue, false cancels.
    void AnswerDialogs(std::vector<bool> answers) {
        // The lambda holds its own copy of the answers and counts every dialog, including those
        // past the list. An index past the list, or a false answer, returns an empty choice, which
        // cancels. For {false, true, false}, dialogs 0 and 2 cancel and dialog 1 prints on
        // kPdf2Queue.
        ruvo::report::SetReportPrintDialogAnswerer([this, answers](const QString&) {
            const std::size_t i = asked++;
            if (i >= answers.size() || !answers[i])
                return std::optional<ruvo::report::DialogChoice>();
            ruvo::report::DialogChoice choice;
            choice.Printer = cups::kPdf2Queue;
            return std::optional(choice);
        });
    }
    QString title;
    std::size_t asked = 0;
};

// The dialog comes for every print; a cancel skips that print only.
TEST_F(LocalTestPrint, DialogForEveryPrintAndACancelSkipsOnlyThatOne) {
    // Unchecking selects the local road for this run.
    form->RzCheckBox2->setChecked(false);
    AnswerDialogs({false, true, false});
    form->RzSpinEdit1->setValue(3);
    Press();
    EXPECT_EQ(asked, 3u);
    EXPECT_FALSE(form->ErrorFlag);
    EXPECT_TRUE(boxes.empty());
    const auto job = cups::WaitForJob(title);
    ASSERT_TRUE(job.has_value());
    // Three dialogs but one title among the jobs: each cancel skipped only its own print.
    EXPECT_EQ(cups::JobsWithTitle(title).size(), 1u);
    // Whitespace is collapsed first so line breaks in the extracted PDF text cannot split the
    // searched strings.
    const QString text = cups::PdfText(cups::PdfOfJob(*job)).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Test Print Ruvo"))) << text.toStdString();
    EXPECT_TRUE(text.contains(ruvo::report::FormatDate(form->frxReport2->PreparedAt.date())))
        << text.toStdString();
}

// The road is read at every print: switched during the run, the rest takes the new road.
TEST_F(LocalTestPrint, RoadSwitchedDuringTheRunTakesTheNewRoad) {
    RawReceiver rx;
    ConnectSpy spy;
    spy.HoldPort(rx.port());
    AnswerDialogs({false, false});
    QTimer::singleShot(200, form.get(), [&] {
        // The first print, held on the server road, is released only after the switch. The other
        // two then go local, where both dialogs cancel: one job at the receiver and two questions.
        form->RzCheckBox2->setChecked(false);
        spy.Release();
    });
    PressWithCount(3, rx.portText());
    ASSERT_TRUE(rx.WaitClosed(1));
    EXPECT_EQ(rx.SyncProbe(), 1u);
    EXPECT_EQ(asked, 2u);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
