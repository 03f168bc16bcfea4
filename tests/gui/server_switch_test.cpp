// The server switch drives the real TCP service (listening checked over loopback), and the
// printer choice fills the printer box from the print dialog.

#include <cups/cups.h>

#include <QDir>
#include <QPrinterInfo>
#include <QPushButton>
#include <optional>

#include "platform/ui/PrintDialog.h"
#include "tests/gui/SettingsFixture.h"
#include "tests/support/LoopbackClient.h"

namespace settingstest {
namespace {

class ServerSwitchTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        StartForm();
        ClearBoxes();
    }
    TServer_Print_frm& f() { return *form_; }

    // After every run of the switch: ticked exactly when listening, the port box enabled
    // exactly when not, showing the port the service was given.
    void ExpectInLine(std::uint16_t port) {
        const bool active = f().IdTCPServer1->Active();
        EXPECT_EQ(f().RzCheckBox1->isChecked(), active);
        EXPECT_EQ(f().RzEdit3->isEnabled(), !active);
        EXPECT_EQ(f().RzEdit3->text(), QString::number(port));
        EXPECT_EQ(f().IdTCPServer1->DefaultPort(), port);
    }
};

// The port box's text is turned into a port by the port-text rule, keeping the low 16 bits.
TEST_F(ServerSwitchTest, PortTextDecidesTheListeningPort) {
    const std::uint16_t p = FreePort();
    const QString hex = QString::number(p, 16);
    const QString texts[] = {
        QString::number(p),
        QStringLiteral("  ") + QString::number(p),
        QStringLiteral("0") + QString::number(p),
        QStringLiteral("$") + hex.toUpper(),
        QStringLiteral("0x") + hex,
        QString::number(p + 65536),       // as 70000 becomes 4464
        QString::number(int(p) - 65536),  // as -1 becomes 65535
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        f().RzEdit3->setText(text);
        f().RzCheckBox1->setChecked(true);
        ASSERT_TRUE(f().IdTCPServer1->Active())
            << (Boxes().empty() ? "" : Boxes()[0].text.toStdString());
        ExpectInLine(p);
        EXPECT_TRUE(Listening(p));
        if (HasIpv6Loopback()) {
            EXPECT_TRUE(Listening(p, true));
        }

        f().RzCheckBox1->setChecked(false);
        EXPECT_FALSE(f().IdTCPServer1->Active());
        ExpectInLine(p);
        EXPECT_FALSE(Listening(p));
    }
    EXPECT_TRUE(Boxes().empty());
}

// Text that is no number falls back to 8082: the box then shows the port that was tried,
// whether or not something else on this machine holds 8082 at the moment.
TEST_F(ServerSwitchTest, TextThatIsNoNumberTries8082) {
    for (const char* text : {"abc", "", "9100 "}) {
        SCOPED_TRACE(text);
        ClearBoxes();
        f().RzEdit3->setText(QString::fromUtf8(text));
        f().RzCheckBox1->setChecked(true);
        ExpectInLine(8082);
        if (f().IdTCPServer1->Active()) {
            EXPECT_TRUE(Listening(8082));
            EXPECT_TRUE(Boxes().empty());
        } else {
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].text, kBindFailure);
        }
        f().RzCheckBox1->setChecked(false);
        ExpectInLine(8082);
    }
}

TEST_F(ServerSwitchTest, PortZeroLetsTheSystemChoose) {
    for (const char* text : {"0", "65536"}) {
        f().RzEdit3->setText(QString::fromLatin1(text));
        f().RzCheckBox1->setChecked(true);
        ASSERT_TRUE(f().IdTCPServer1->Active());
        ExpectInLine(0);
        const std::uint16_t bound = f().IdTCPServer1->BoundPort();
        EXPECT_NE(bound, 0);
        EXPECT_TRUE(Listening(bound));
        f().RzCheckBox1->setChecked(false);
        ExpectInLine(0);
    }
}

// A port in use: one error box (the nested run after unticking shows none), then the switch
// is off and the box enabled with the port tried; ticking again starts anew.
TEST_F(ServerSwitchTest, APortInUseShowsOneErrorAndLeavesTheSwitchOff) {
    auto holder = std::make_unique<PortHolder>();
    ASSERT_TRUE(holder->ok());
    const std::uint16_t p = holder->port();
    f().RzEdit3->setText(QStringLiteral(" ") + QString::number(p));

    f().RzCheckBox1->setChecked(true);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kBindFailure);
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
    EXPECT_FALSE(f().IdTCPServer1->Active());
    ExpectInLine(p);

    holder.reset();
    f().RzCheckBox1->setChecked(true);
    EXPECT_TRUE(f().IdTCPServer1->Active());
    EXPECT_TRUE(Listening(p));
    ExpectInLine(p);
    EXPECT_EQ(Boxes().size(), 1u);
}

// Setting the switch to the state it has runs nothing: the handler would rewrite the box.
TEST_F(ServerSwitchTest, SettingTheSameStateDoesNothing) {
    const std::uint16_t p = FreePort();
    f().RzEdit3->setText(QStringLiteral("xyz"));
    f().RzCheckBox1->setChecked(false);
    EXPECT_EQ(f().RzEdit3->text(), "xyz");

    f().RzEdit3->setText(QString::number(p));
    f().RzCheckBox1->setChecked(true);
    ASSERT_TRUE(f().IdTCPServer1->Active()) << "started inside the assignment";
    f().RzEdit3->setText(QStringLiteral("1"));
    f().RzCheckBox1->setChecked(true);
    EXPECT_EQ(f().RzEdit3->text(), "1");
    EXPECT_TRUE(Listening(p));
}

// Unticking closes idle connections and returns once their threads have ended; a start
// after that listens only on the port then in the box.
TEST_F(ServerSwitchTest, StopClosesConnectionsAndARestartTakesTheNewPort) {
    const std::uint16_t p1 = FreePort();
    f().RzEdit3->setText(QString::number(p1));
    f().RzCheckBox1->setChecked(true);
    ASSERT_TRUE(f().IdTCPServer1->Active());

    ruvo::test::LoopbackClient a(p1);
    ruvo::test::LoopbackClient b(p1);
    ASSERT_TRUE(WaitUntil([&] { return f().IdTCPServer1->ConnectionCount() == 2; }));

    f().RzCheckBox1->setChecked(false);
    EXPECT_EQ(f().IdTCPServer1->ConnectionCount(), 0u);
    EXPECT_TRUE(a.WaitForClose(10s));
    EXPECT_TRUE(b.WaitForClose(10s));
    EXPECT_TRUE(f().RzEdit3->isEnabled());
    EXPECT_EQ(f().RzEdit3->text(), QString::number(p1));

    const std::uint16_t p2 = FreePort();
    f().RzEdit3->setText(QString::number(p2));
    f().RzCheckBox1->setChecked(true);
    ASSERT_TRUE(f().IdTCPServer1->Active());
    EXPECT_TRUE(Listening(p2));
    EXPECT_FALSE(Listening(p1));
    EXPECT_TRUE(Boxes().empty());
}

// ---- printer choice ----

class PrinterChoiceTest : public ServerSwitchTest {
  protected:
    void TearDown() override {
        ruvo::ui::SetPrinterChoiceAnswerer({});
        ServerSwitchTest::TearDown();
    }
};

TEST_F(PrinterChoiceTest, ConfirmFillsThePrinterBoxCancelLeavesIt) {
    const QPrinterInfo system = QPrinterInfo::defaultPrinter();
    if (system.isNull()) GTEST_SKIP() << "no default printer: the CUPS test queues are not running";

    std::optional<QString> answer;
    QString openedOn;
    ruvo::ui::SetPrinterChoiceAnswerer([&](const QString& printer) {
        openedOn = printer;
        return answer;
    });
    f().RzEdit2->setText(QStringLiteral("typed by hand"));

    answer = std::nullopt;
    f().RzBitBtn1->click();
    EXPECT_EQ(f().RzEdit2->text(), "typed by hand");
    EXPECT_EQ(openedOn, system.printerName()) << "the dialog opens on the default printer";

    answer = QStringLiteral("RuvoPdf2");
    f().RzBitBtn1->click();
    EXPECT_EQ(f().RzEdit2->text(), "RuvoPdf2");
    EXPECT_TRUE(Boxes().empty());

    // The next time the dialog opens on the printer chosen last, while it is installed.
    if (!QPrinterInfo::printerInfo(QStringLiteral("RuvoPdf2")).isNull()) {
        answer = std::nullopt;
        f().RzBitBtn1->click();
        EXPECT_EQ(openedOn, "RuvoPdf2");
        EXPECT_EQ(f().RzEdit2->text(), "RuvoPdf2");
    }
}

// Without any printer (no print system to ask) the dialog does not open: the standard error
// box shows the failure and the printer box keeps its text.
TEST_F(PrinterChoiceTest, NoDefaultPrinterShowsTheErrorAndKeepsTheBox) {
    bool opened = false;
    ruvo::ui::SetPrinterChoiceAnswerer([&](const QString&) {
        opened = true;
        return std::optional<QString>(QStringLiteral("never"));
    });
    const QByteArray nowhere =
        QDir::temp().filePath(QStringLiteral("no-cupsd-here.sock")).toLocal8Bit();
    cupsSetServer(nowhere.constData());  // this thread's print system is unreachable now
    ASSERT_TRUE(QPrinterInfo::defaultPrinter().isNull());

    f().RzEdit2->setText(QStringLiteral("kept"));
    f().RzBitBtn1->click();
    cupsSetServer(nullptr);

    EXPECT_FALSE(opened);
    EXPECT_EQ(f().RzEdit2->text(), "kept");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "There is no default printer currently selected.");
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
}

}  // namespace
}  // namespace settingstest
