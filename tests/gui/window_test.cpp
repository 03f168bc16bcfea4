// The window from the tray: showing and its refresh, hiding, the reset of counter and log,
// and every road to the close query, of which only complete exit ends the program.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

#include "platform/net/TcpServer.h"
#include "platform/store/Database.h"
#include "platform/system/ExecutableFolder.h"
#include "platform/system/FormatSettings.h"
#include "platform/ui/DBNavigator.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/NotificationArea.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/Style.h"
#include "server/Servr_Print2_U.h"
#include "tests/support/LoopbackClient.h"

// The style sheets are compiled into the server library; this links them in.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {

using ruvo::ui::Button;
using ruvo::ui::MessageRequest;

QString TempBase() {
    const QString base = qEnvironmentVariable("RUVO_TEST_TMP", QDir::tempPath());
    QDir().mkpath(base);
    return base;
}

// Counts the window's (non-spontaneous) show events: each one runs FormShow.
class ShowCounter final : public QObject {
  public:
    int shows = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show && !e->spontaneous()) ++shows;
        return false;
    }
};

// Whether the message loop has been told to end: a new event loop then refuses to run.
bool LoopEndRequested() {
    QEventLoop probe;
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(1); });
    return probe.exec() != 1;
}

// Runs `action` inside the application's message loop, then gives the loop one more turn.
// Returns true when the action ended the loop (complete exit, or the session's end), false
// when the loop was still running afterwards.
bool EndsMessageLoop(const std::function<void()>& action) {
    // What is still queued when the loop has ended dies with this context, so it can't run
    // in a later test's loop.
    QObject context;
    QTimer::singleShot(0, &context, [action, &context] {
        action();
        QTimer::singleShot(0, &context, [] {
            if (!LoopEndRequested()) QCoreApplication::exit(42);
        });
    });
    return QApplication::exec() == 0;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::make_unique<QTemporaryDir>(TempBase() + QStringLiteral("/window-XXXXXX"));
        ASSERT_TRUE(dir_->isValid());
        ruvo::sys::OverrideExecutableFolder(dir_->path());
        ruvo::sys::ResetFormatSettings();
        ruvo::ui::OverrideNotificationArea(true);
        ruvo::ui::SetAnswerer([this](const MessageRequest& r) {
            boxes.push_back(r);
            return answer;
        });
        form = std::make_unique<TServer_Print_frm>();
        form->RzEdit1->setText(QStringLiteral("127.0.0.1"));
        form->installEventFilter(&showCounter);
    }

    void TearDown() override {
        form.reset();
        qApp->setStyleSheet(QString());
        ruvo::ui::SetAnswerer({});
        ruvo::ui::OverrideNotificationArea(std::nullopt);
        ruvo::sys::OverrideExecutableFolder(QString());
        ruvo::sys::ResetFormatSettings();
    }

    // The window as the program shows it: built under the Silver style, then shown.
    void ShowStyled() {
        InitResources();
        ASSERT_TRUE(ruvo::ui::TrySetStyle(QStringLiteral("Silver"), false));
        form = std::make_unique<TServer_Print_frm>();
        form->k1Click();
    }

    // Switches the print service on, on a port the system picks.
    std::uint16_t StartService() {
        form->RzEdit3->setText(QStringLiteral("0"));
        form->RzCheckBox1->setChecked(true);
        EXPECT_TRUE(form->IdTCPServer1->Active());
        return form->IdTCPServer1->BoundPort();
    }

    static bool Accepts(std::uint16_t port) {
        try {
            ruvo::test::LoopbackClient client(port, false, {}, std::chrono::seconds(5));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TServer_Print_frm> form;
    ShowCounter showCounter;
    std::vector<MessageRequest> boxes;
    Button answer = Button::Ok;
};

TEST_F(WindowTest, StartsHiddenWithTheTrayIconAndItsMenu) {
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->VisibleForService());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ruvo Print Server"));

    ASSERT_NE(form->RzTrayIcon1, nullptr);
    EXPECT_EQ(form->RzTrayIcon1->toolTip(), QStringLiteral("سرو چاپ نرم افزار Ruvo"));
    EXPECT_FALSE(form->RzTrayIcon1->icon().isNull());
    EXPECT_EQ(form->RzTrayIcon1->contextMenu(), form->PopupMenu1);

    const QList<QAction*> entries = form->PopupMenu1->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], form->k1);
    EXPECT_EQ(entries[1], form->N1);
    EXPECT_EQ(entries[2], form->N2);
    EXPECT_EQ(form->k1->text(), QStringLiteral("نمایش تنظیمات"));
    EXPECT_TRUE(form->N1->isSeparator());
    EXPECT_EQ(form->N2->text(), QStringLiteral("خروج کامل"));
    EXPECT_FALSE(form->k1->icon().isNull());
    EXPECT_FALSE(form->N2->icon().isNull());
    EXPECT_TRUE(boxes.empty());
}

// Each road that shows the window: the left press on the tray icon (through the icon's
// own signal), the menu entry k1, and the two handlers called directly.
TEST_F(WindowTest, EveryShowingRoadRunsFormShowOnlyFromHidden) {
    const std::vector<std::pair<const char*, std::function<void()>>> roads = {
        {"tray left press", [&] { emit form->RzTrayIcon1->activated(QSystemTrayIcon::Trigger); }},
        {"menu entry k1", [&] { form->k1->trigger(); }},
        {"RzTrayIcon1LButtonDown", [&] { form->RzTrayIcon1LButtonDown(); }},
        {"k1Click", [&] { form->k1Click(); }},
    };
    for (const auto& [name, show] : roads) {
        SCOPED_TRACE(name);
        form->hide();
        showCounter.shows = 0;
        // Jobs handled while hidden: counted, not logged.
        form->PrintCount = 7;
        form->ABSTable1->Close();
        ruvo::sys::ResetFormatSettings();

        show();
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->VisibleForService());
        EXPECT_EQ(showCounter.shows, 1);
        EXPECT_EQ(form->RzLabel8->text(), QStringLiteral("7"));
        EXPECT_EQ(form->ListBox1->count(), 0);
        EXPECT_TRUE(form->ABSTable1->Active());
        EXPECT_EQ(ruvo::sys::DecimalSeparator(), QChar(u'/'));

        // Visible already: only raised, FormShow does not run again.
        form->ABSTable1->Close();
        form->PrintCount = 9;
        show();
        EXPECT_EQ(showCounter.shows, 1);
        EXPECT_FALSE(form->ABSTable1->Active());
        EXPECT_EQ(form->RzLabel8->text(), QStringLiteral("7"));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, FormShowFailureIsReportedAndTheWindowShowsAllTheSame) {
    form->PrintCount = 3;
    form->RzLabel8->setText(QStringLiteral("0"));
    ruvo::sys::ResetFormatSettings();
    const QChar systemSeparator = ruvo::sys::DecimalSeparator();
    ASSERT_NE(systemSeparator, QChar(u'/'));
    // The printer table can't be opened any more: the file holds no such table.
    form->ABSTable1->Close();
    form->ABSDatabase1->CloseConnection();
    const QString file = form->ABSDatabase1->FileName();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkdir(file));  // a folder where the file should be

    form->k1Click();
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
    EXPECT_FALSE(boxes[0].text.isEmpty());
    // The rest of FormShow was skipped.
    EXPECT_EQ(form->RzLabel8->text(), QStringLiteral("0"));
    EXPECT_EQ(ruvo::sys::DecimalSeparator(), systemSeparator);
}

TEST_F(WindowTest, CentredTheFirstTimeThenWhereItWasLeft) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    form->k1Click();
    EXPECT_LE(std::abs(form->geometry().center().x() - area.center().x()), 2);
    EXPECT_LE(std::abs(form->geometry().center().y() - area.center().y()), 2);
    // The whole window, its frame included, is centred, not only its client area.
    const QRect frame = form->frameGeometry();
    EXPECT_GT(frame.height(), form->height());  // the platform reports a frame
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);

    form->move(area.left() + 10, area.top() + 20);
    const QPoint left = form->pos();
    form->RzBitBtn2->click();
    ASSERT_FALSE(form->isVisible());
    form->k1Click();
    EXPECT_EQ(form->pos(), left);
}

TEST_F(WindowTest, HideButtonHidesAndTheServiceRunsOn) {
    const std::uint16_t port = StartService();
    form->k1Click();
    ASSERT_TRUE(form->VisibleForService());

    form->RzBitBtn2->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->VisibleForService());
    EXPECT_TRUE(form->RzCheckBox1->isChecked());
    EXPECT_TRUE(Accepts(port));
    EXPECT_TRUE(form->ABSTable1->Active());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, WithoutNotificationAreaHidingMinimisesInstead) {
    ruvo::ui::OverrideNotificationArea(false);
    form->k1Click();
    // The hide button and a refused close both keep the window reachable.
    const std::vector<std::pair<const char*, std::function<void()>>> hides = {
        {"RzBitBtn2", [&] { form->RzBitBtn2->click(); }},
        {"close", [&] { form->close(); }},
    };
    for (const auto& [name, hide] : hides) {
        SCOPED_TRACE(name);
        form->showNormal();
        hide();
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->isMinimized());
        EXPECT_TRUE(form->VisibleForService());
    }
    // The tray icon's roads bring it back.
    form->k1Click();
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(WindowTest, ResetClearsCounterAndLogWithoutAQuestion) {
    form->k1Click();
    form->PrintCount = 5;
    form->RzLabel8->setText(QStringLiteral("5"));
    form->ListBox1->addItems({QStringLiteral("Size=10"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("Save Setup Server")});

    form->RzBitBtn5->click();
    EXPECT_EQ(form->PrintCount.load(), 0);
    EXPECT_EQ(form->RzLabel8->text(), QStringLiteral("0"));
    EXPECT_EQ(form->ListBox1->count(), 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, ExitQuestionHasItsTwoLinesAndNoCaption) {
    answer = Button::No;
    form->k1Click();
    form->RzBitBtn7->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QString());
    EXPECT_EQ(boxes[0].text, QStringLiteral("خروج کامل از برنامه\nو غیر فعال شدن برنامه چاپ"));
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Question);
    EXPECT_EQ(boxes[0].buttons, (std::vector<Button>{Button::Yes, Button::No}));
    EXPECT_EQ(boxes[0].defaultButton, Button::Yes);
}

// The roads to the close query, each with the service running and the window visible.
struct CloseRoad {
    const char* name;
    Button answer;
    std::function<void(TServer_Print_frm&)> act;
    bool programEnds;
    std::int32_t exitRequested;
    bool windowVisibleAfter;
};

TEST_F(WindowTest, CloseRoads) {
    const std::vector<CloseRoad> roads = {
        {"tray menu N2", Button::Ok, [](TServer_Print_frm& f) { f.N2->trigger(); }, true, 1, false},
        {"RzBitBtn7, Yes", Button::Yes, [](TServer_Print_frm& f) { f.RzBitBtn7->click(); }, true, 1,
         false},
        {"RzBitBtn7, No", Button::No, [](TServer_Print_frm& f) { f.RzBitBtn7->click(); }, false, 0,
         true},
        {"close()", Button::Ok, [](TServer_Print_frm& f) { f.close(); }, false, 0, false},
        {"close from the window system", Button::Ok,
         [](TServer_Print_frm& f) {
             QCloseEvent e;
             QCoreApplication::sendEvent(f.windowHandle(), &e);
         },
         false, 0, false},
    };
    for (const CloseRoad& road : roads) {
        SCOPED_TRACE(road.name);
        form = std::make_unique<TServer_Print_frm>();
        form->RzEdit1->setText(QStringLiteral("127.0.0.1"));
        boxes.clear();
        answer = road.answer;
        const std::uint16_t port = StartService();
        form->k1Click();
        ASSERT_TRUE(form->isVisible());
        ASSERT_TRUE(form->ABSTable1->Active());

        const bool ended = EndsMessageLoop([&] { road.act(*form); });

        EXPECT_EQ(ended, road.programEnds);
        EXPECT_EQ(form->ExitRequested.load(), road.exitRequested);
        EXPECT_EQ(form->isVisible(), road.windowVisibleAfter);
        EXPECT_EQ(form->RzCheckBox1->isChecked(), !road.programEnds);
        EXPECT_EQ(form->IdTCPServer1->Active(), !road.programEnds);
        EXPECT_EQ(Accepts(port), !road.programEnds);
        // FormClose runs only on complete exit.
        EXPECT_EQ(form->ABSTable1->Active(), !road.programEnds);
        // No error box on any road; the question only on RzBitBtn7.
        for (const MessageRequest& box : boxes) EXPECT_NE(box.icon, ruvo::ui::Icon::Error);
    }
}

TEST_F(WindowTest, CompleteExitFromTheTrayNeverShowsTheWindow) {
    StartService();
    ASSERT_FALSE(form->isVisible());
    EXPECT_TRUE(EndsMessageLoop([&] { form->N2Click(); }));
    EXPECT_EQ(showCounter.shows, 0);
    EXPECT_FALSE(form->IdTCPServer1->Active());
    EXPECT_FALSE(form->ABSTable1->Active());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, CompleteExitWithTheSwitchOffEndsAllTheSame) {
    ASSERT_FALSE(form->RzCheckBox1->isChecked());
    EXPECT_TRUE(EndsMessageLoop([&] { form->N2Click(); }));
    EXPECT_FALSE(form->RzCheckBox1->isChecked());
    EXPECT_FALSE(form->ABSTable1->Active());
    EXPECT_TRUE(boxes.empty());
}

// When the desktop session ends in spite of the window's answer, the platform asks the
// application to quit: the program ends at once, without the exit steps.
TEST_F(WindowTest, SessionEndingNeverthelessEndsAtOnceWithoutExitSteps) {
    const std::uint16_t port = StartService();
    form->k1Click();
    EXPECT_TRUE(
        EndsMessageLoop([] { QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit)); }));
    EXPECT_EQ(form->ExitRequested.load(), 0);
    EXPECT_TRUE(form->ABSTable1->Active());       // FormClose did not run
    EXPECT_TRUE(form->RzCheckBox1->isChecked());  // nor the close query's switch-off
    EXPECT_TRUE(Accepts(port));
}

// The session's query before log-off or shut-down is answered like a close: ordinarily the
// window hides and the session is told not to end (when it can be told); during complete
// exit it may end, the service stopped by the close query.
TEST_F(WindowTest, LogOffHidesTheWindowAndIsRefusedUnlessCompleteExitRuns) {
    struct Case {
        const char* name;
        std::int32_t exitRequested;
        bool canRefuse;
        bool mayEnd;
        bool serviceRunsAfter;
    };
    const Case cases[] = {
        {"ordinary", 0, true, false, true},
        {"ordinary, no leave to refuse", 0, false, true, true},
        {"during complete exit", 1, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form = std::make_unique<TServer_Print_frm>();
        boxes.clear();
        const std::uint16_t port = StartService();
        form->k1Click();
        ASSERT_TRUE(form->isVisible());
        form->ExitRequested = c.exitRequested;

        EXPECT_EQ(form->SessionMayEnd(c.canRefuse), c.mayEnd);
        if (c.exitRequested == 0) {
            EXPECT_FALSE(form->isVisible());
        }
        EXPECT_EQ(form->ExitRequested.load(), c.exitRequested);
        EXPECT_EQ(form->IdTCPServer1->Active(), c.serviceRunsAfter);
        EXPECT_EQ(Accepts(port), c.serviceRunsAfter);
        EXPECT_TRUE(form->ABSTable1->Active());  // FormClose is not part of the query
        EXPECT_TRUE(boxes.empty());
    }
}

// Once complete exit has begun, any later close request goes through without a question.
TEST_F(WindowTest, CloseQueryLetsTheWindowCloseOnlyDuringCompleteExit) {
    form->k1Click();
    EXPECT_FALSE(form->FormCloseQuery());
    EXPECT_FALSE(form->isVisible());
    form->ExitRequested = 1;
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(boxes.empty());
}

// ---- the window's layout ----

struct Placed {
    const char* name;
    const char* parent;
    QRect geometry;
};

TEST_F(WindowTest, EveryControlAtItsPlace) {
    EXPECT_EQ(form->size(), QSize(636, 375));
    EXPECT_EQ(form->minimumSize(), QSize(636, 375));
    EXPECT_EQ(form->maximumSize(), QSize(636, 375));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    const std::vector<Placed> controls = {
        {"RzPanel1", "Server_Print_frm", {0, 0, 317, 240}},
        {"RzPanel2", "Server_Print_frm", {319, 0, 317, 240}},
        {"RzPanel3", "Server_Print_frm", {0, 240, 636, 135}},
        {"RzPanel5", "RzPanel3", {2, 2, 313, 131}},
        {"RzPanel4", "RzPanel3", {319, 2, 315, 131}},
        {"RzCheckBox1", "RzPanel1", {34, 5, 113, 15}},
        {"RzLabel1", "RzPanel1", {32, 30, 37, 13}},
        {"RzEdit3", "RzPanel1", {75, 26, 56, 21}},
        {"RzBitBtn3", "RzPanel1", {132, 26, 61, 21}},
        {"RzBitBtn1", "RzPanel1", {199, 7, 91, 40}},
        {"RzLabel4", "RzPanel1", {37, 49, 32, 13}},
        {"RzEdit2", "RzPanel1", {75, 53, 215, 21}},
        {"RzLabel9", "RzPanel1", {13, 80, 75, 26}},
        {"ListBox2", "RzPanel1", {108, 80, 182, 41}},
        {"RzBitBtn6", "RzPanel1", {40, 119, 62, 24}},
        {"RzMemo2", "RzPanel1", {108, 119, 182, 24}},
        {"RzLabel6", "RzPanel1", {34, 149, 254, 76}},
        {"RzBitBtn5", "RzPanel1", {34, 204, 30, 21}},
        {"RzCheckBox2", "RzPanel2", {32, 9, 131, 15}},
        {"RzLabel3", "RzPanel2", {14, 33, 14, 13}},
        {"RzEdit1", "RzPanel2", {34, 30, 121, 21}},
        {"RzLabel2", "RzPanel2", {188, 29, 21, 13}},
        {"RzEdit4", "RzPanel2", {215, 30, 56, 21}},
        {"RzMemo1", "RzPanel2", {32, 57, 137, 83}},
        {"RzBitBtn2", "RzPanel2", {175, 57, 118, 40}},
        {"RzBitBtn7", "RzPanel2", {175, 100, 118, 40}},
        {"RzLabel5", "RzPanel2", {32, 149, 261, 76}},
        {"RzBitBtn4", "RzPanel2", {31, 196, 62, 29}},
        {"RzSpinEdit1", "RzPanel2", {244, 201, 49, 21}},
        {"RzLabel7", "RzPanel6", {9, 2, 54, 15}},
        {"RzLabel8", "RzPanel6", {65, 2, 52, 15}},
    };
    // The captions size themselves to their text from the designed size on, growing to
    // the left (their right edge stays); the check boxes grow to the right.
    const QStringList captions = {QStringLiteral("RzLabel1"), QStringLiteral("RzLabel2"),
                                  QStringLiteral("RzLabel3"), QStringLiteral("RzLabel4"),
                                  QStringLiteral("RzLabel7")};
    const QStringList checkBoxes = {QStringLiteral("RzCheckBox1"), QStringLiteral("RzCheckBox2")};
    for (const Placed& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        if (w == form->RzLabel9) {
            // The word-wrapped caption grows downward to the height its lines take.
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
            EXPECT_EQ(w->width(), c.geometry.width());
            EXPECT_GE(w->height(), c.geometry.height());
            EXPECT_GE(w->height(), w->heightForWidth(w->width()));
            EXPECT_LE(w->geometry().bottom(), form->RzBitBtn6->y());
        } else if (captions.contains(QString::fromLatin1(c.name))) {
            EXPECT_EQ(w->x() + w->width(), c.geometry.x() + c.geometry.width());
            EXPECT_EQ(w->y(), c.geometry.y());
            EXPECT_EQ(w->height(), c.geometry.height());
            EXPECT_GE(w->width(), c.geometry.width());
            EXPECT_GE(w->width(), w->sizeHint().width());
        } else if (checkBoxes.contains(QString::fromLatin1(c.name))) {
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
            EXPECT_EQ(w->height(), c.geometry.height());
            EXPECT_GE(w->width(), c.geometry.width());
            EXPECT_GE(w->width(), w->sizeHint().width());
        } else {
            EXPECT_EQ(w->geometry(), c.geometry);
        }
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(c.parent));
    }
    // The log and the grid fill their panels above a 25-pixel strip.
    EXPECT_EQ(form->RzPanel6->geometry(), QRect(0, 106, 313, 25));
    EXPECT_EQ(form->ListBox1->geometry().bottom() + 1, 106);
    EXPECT_EQ(form->RzDBNavigator1->height(), 25);
    EXPECT_EQ(form->RzDBNavigator1->geometry().bottom() + 1, 131);
    // RzBitBtn5 lies over the note's corner and must stay clickable.
    EXPECT_EQ(form->RzPanel1->childAt(40, 210), form->RzBitBtn5);
}

TEST_F(WindowTest, TextsAsStored) {
    const std::vector<std::pair<QString, QString>> texts = {
        {form->RzCheckBox1->text(), QStringLiteral("فعال بودن سرور چاپ")},
        {form->RzLabel1->text(), QStringLiteral("PortNo.")},
        {form->RzEdit3->text(), QStringLiteral("8082")},
        {form->RzBitBtn3->text(), QStringLiteral("Save")},
        {form->RzBitBtn1->text(), QStringLiteral("انتخاب چاپگر")},
        {form->RzLabel4->text(), QStringLiteral("Printer")},
        {form->RzEdit2->text(), QString()},
        {form->RzEdit2->placeholderText(), QStringLiteral("Default")},
        {form->RzLabel9->text(), QStringLiteral("لیست آی پی های این دستگاه")},
        {form->RzBitBtn6->text(), QStringLiteral("My IP")},
        {form->RzMemo2->toPlainText(), QString()},
        {form->RzBitBtn5->text(), QString()},
        {form->RzCheckBox2->text(), QStringLiteral("ارسال چاپ به سرور چاپ")},
        {form->RzLabel3->text(), QStringLiteral("IP:")},
        {form->RzEdit4->text(), QStringLiteral("8082")},
        {form->RzLabel2->text(), QStringLiteral("پورت")},
        {form->RzMemo1->toPlainText(), QString()},
        {form->RzBitBtn2->text(), QStringLiteral("فعال در پس زمینه")},
        {form->RzBitBtn7->text(), QStringLiteral("خروج کامل")},
        {form->RzBitBtn4->text(), QStringLiteral("Test")},
        {form->RzLabel7->text(), QStringLiteral("تعداد چاپ :")},
        {form->RzLabel8->text(), QStringLiteral("0")},
        {form->RzLabel6->text(),
         QStringLiteral("اطلاعات چــاپگــر \rServer\rدرصورت وصل بودن به این کامپیوتر تنظیم "
                        "وفعال\rشود در غیر اینصورت کاربردی ندارد")},
        {form->RzLabel5->text(),
         QStringLiteral("این سمت مشخصات کامپیوتری\rکه می خواهید از چــاپگــر\rآن اسفاده نمایید")},
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i].first, texts[i].second);
    }
    // Two pairs of tatweel in each note's "چــاپگــر"; no line feed anywhere in them.
    EXPECT_EQ(form->RzLabel5->text().count(QChar(0x0640)), 4);
    EXPECT_EQ(form->RzLabel6->text().count(QChar(0x0640)), 4);
    EXPECT_FALSE(form->RzLabel5->text().contains(u'\n'));
    EXPECT_EQ(form->RzSpinEdit1->value(), 1);
    EXPECT_EQ(form->RzSpinEdit1->minimum(), 1);
    EXPECT_EQ(form->RzSpinEdit1->maximum(), 500);
    EXPECT_TRUE(form->RzMemo2->isReadOnly());
    EXPECT_FALSE(form->RzCheckBox1->isChecked());
    EXPECT_FALSE(form->RzCheckBox2->isChecked());
}

TEST_F(WindowTest, FontsAreTahomaOrACloseFallback) {
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->RzLabel1->font().pixelSize(), 11);
    // The notes are designed at 13 pixels; smaller only where a line would not fit.
    EXPECT_LE(form->RzLabel5->font().pixelSize(), 13);
    EXPECT_LE(form->RzLabel6->font().pixelSize(), 13);
    // The font actually used: Tahoma where installed, else the fallback of Tahoma's size.
    const bool tahoma = QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
    const QString used = QFontInfo(form->RzLabel1->font()).family();
    EXPECT_EQ(used, tahoma ? QStringLiteral("Tahoma") : QStringLiteral("Liberation Sans"));
}

// A style sheet with rules for the panels must not take the window's font from the
// controls inside them.
TEST_F(WindowTest, FontsSurviveTheSilverStyle) {
    InitResources();
    ASSERT_TRUE(ruvo::ui::TrySetStyle(QStringLiteral("Silver"), false));
    form = std::make_unique<TServer_Print_frm>();
    form->k1Click();
    const QString expected = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                                 ? QStringLiteral("Tahoma")
                                 : QStringLiteral("Liberation Sans");
    for (QWidget* w : std::initializer_list<QWidget*>{
             form->RzLabel1, form->RzCheckBox1, form->RzEdit1, form->RzBitBtn7, form->RzLabel8}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(QFontInfo(w->font()).family(), expected);
        EXPECT_EQ(w->font().pixelSize(), 11);
    }
    EXPECT_EQ(form->RzLabel5->font().pixelSize(), 13);
    form.reset();
    qApp->setStyleSheet(QString());
}

// The height from the first to the last row of the picture that holds dark ink.
int InkHeight(const QImage& image) {
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 3; x < image.width() - 3; ++x) {
            if (qGray(image.pixel(x, y)) < 80) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

TEST_F(WindowTest, NotesBreakTheirLinesAtTheCarriageReturns) {
    form->k1Click();
    for (QLabel* note : {form->RzLabel6, form->RzLabel5}) {
        SCOPED_TRACE(note->objectName().toStdString());
        const int lines = static_cast<int>(note->text().count(u'\r')) + 1;
        const int spacing = note->fontMetrics().lineSpacing();
        const int ink = InkHeight(note->grab().toImage());
        // Each line below the first adds a line's spacing; all on one line would not.
        EXPECT_GT(ink, (lines - 1) * spacing);
        EXPECT_LT(ink, (lines + 1) * spacing);
    }
}

// Whatever the installed fonts, a caption's whole text shows beside the box it names:
// its text fits in it, and it ends before the box begins. Measured after the style has
// polished the window, as the operator sees it.
TEST_F(WindowTest, CaptionsShowTheirWholeTextBesideTheirBoxes) {
    InitResources();
    for (const bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "Silver" : "no style");
        if (styled) {
            ASSERT_TRUE(ruvo::ui::TrySetStyle(QStringLiteral("Silver"), false));
        }
        form = std::make_unique<TServer_Print_frm>();
        form->k1Click();
        const std::vector<std::pair<QLabel*, QLineEdit*>> pairs = {
            {form->RzLabel1, form->RzEdit3},
            {form->RzLabel4, form->RzEdit2},
            {form->RzLabel3, form->RzEdit1},
            {form->RzLabel2, form->RzEdit4},
        };
        for (const auto& [caption, box] : pairs) {
            SCOPED_TRACE(caption->objectName().toStdString());
            EXPECT_EQ(caption->parentWidget(), box->parentWidget());
            EXPECT_GE(caption->x(), 0);
            EXPECT_LE(caption->x() + caption->width(), box->x());
            EXPECT_LE(caption->fontMetrics().horizontalAdvance(caption->text()),
                      caption->contentsRect().width());
            // Nothing lies over the caption's text.
            const QRect inParent = caption->geometry();
            for (QWidget* sibling : caption->parentWidget()->findChildren<QWidget*>(
                     QString(), Qt::FindDirectChildrenOnly)) {
                if (sibling != caption && sibling->isVisible()) {
                    EXPECT_FALSE(sibling->geometry().intersects(inParent))
                        << sibling->objectName().toStdString();
                }
            }
        }
    }
    form.reset();
    qApp->setStyleSheet(QString());
}

// Under the style, as the operator sees the window: no caption or note shows less than its
// whole text. A framed caption loses the indent a framed label keeps beside its text.
TEST_F(WindowTest, StyledWindowShowsEveryCaptionAndNoteWhole) {
    ShowStyled();
    for (QLabel* caption : {form->RzLabel1, form->RzLabel2, form->RzLabel3, form->RzLabel4,
                            form->RzLabel7, form->RzLabel8}) {
        SCOPED_TRACE(caption->objectName().toStdString());
        const QFontMetrics metrics = caption->fontMetrics();
        const bool centred = caption->alignment() & Qt::AlignHCenter;
        const int indent = centred || caption->frameWidth() == 0 ? 0
                           : caption->indent() >= 0              ? caption->indent()
                                                    : metrics.horizontalAdvance(u'x') / 2;
        EXPECT_LE(metrics.horizontalAdvance(caption->text()) + indent,
                  caption->contentsRect().width());
        EXPECT_LE(metrics.height(), caption->contentsRect().height() + 1);
    }
    // The word-wrapped caption of the address list: its lines fit its height.
    EXPECT_LE(form->RzLabel9->heightForWidth(form->RzLabel9->width()), form->RzLabel9->height());
    for (QLabel* note : {form->RzLabel5, form->RzLabel6}) {
        SCOPED_TRACE(note->objectName().toStdString());
        note->grab();  // paints, which fits the lettering
        const QStringList lines = note->text().split(u'\r');
        const QFontMetrics metrics(note->font());
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line) + 2, note->contentsRect().width());
        EXPECT_LE(static_cast<int>(lines.size()) * metrics.lineSpacing(),
                  note->contentsRect().height());
    }
}

// The notes' bumped frame, with the style and without: on each side an outer and an inner
// line, lit on the upper and left sides and shaded on the lower and right ones, the other
// way round inside, so the frame stands out of the panel as a ridge.
TEST_F(WindowTest, NotesShowTheirBumpedFrame) {
    InitResources();
    for (const bool styled : {false, true}) {
        SCOPED_TRACE(styled ? "Silver" : "no style");
        if (styled) {
            ShowStyled();
        } else {
            form->k1Click();
        }
        const QImage image = form->grab().toImage();
        for (QLabel* note : {form->RzLabel5, form->RzLabel6}) {
            SCOPED_TRACE(note->objectName().toStdString());
            const QRect r(note->mapTo(form.get(), QPoint(0, 0)), note->size());
            const int cx = r.center().x(), cy = r.center().y();
            struct Side {
                const char* name;
                QPoint outer, inner;
                bool lit;  // outer line lighter than the inner one
            };
            const Side sides[] = {
                {"top", {cx, r.top()}, {cx, r.top() + 1}, true},
                {"left", {r.left(), cy}, {r.left() + 1, cy}, true},
                {"bottom", {cx, r.bottom()}, {cx, r.bottom() - 1}, false},
                {"right", {r.right(), cy}, {r.right() - 1, cy}, false},
            };
            for (const Side& side : sides) {
                SCOPED_TRACE(side.name);
                const int outer = qGray(image.pixel(side.outer));
                const int inner = qGray(image.pixel(side.inner));
                EXPECT_GT(side.lit ? outer - inner : inner - outer, 40)
                    << "outer " << outer << ", inner " << inner;
            }
        }
    }
}

// A disabled control is drawn greyed under the style: its face is no longer the white of
// an enabled box, and its text is lighter. RzEdit3 is disabled while the service runs.
TEST_F(WindowTest, DisabledControlsLookGreyedUnderTheStyle) {
    ShowStyled();
    struct Case {
        QWidget* control;
        QPoint face;  // a point of its face where no text lies
    };
    const auto right = [](QWidget* w) { return QPoint(w->width() - 5, w->height() / 2); };
    const auto middle = [](QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); };
    const Case cases[] = {
        {form->RzEdit3, right(form->RzEdit3)},
        {form->RzEdit1, right(form->RzEdit1)},
        {form->RzMemo1, middle(form->RzMemo1)},
        {form->ListBox1, middle(form->ListBox1)},
        {form->DBGridEh1, QPoint(form->DBGridEh1->width() / 2, form->DBGridEh1->height() - 5)},
        {form->RzSpinEdit1,
         QPoint(form->RzSpinEdit1->width() / 2, form->RzSpinEdit1->height() / 2)},
    };
    const auto faceAndInk = [&](QWidget* control, QPoint face) {
        const QImage image = form->grab().toImage();
        const QRect r(control->mapTo(form.get(), QPoint(0, 0)), control->size());
        int darkest = 255;
        for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
            for (int x = r.left() + 2; x < r.right() - 1; ++x)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        return std::pair{image.pixel(r.topLeft() + face), darkest};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        const auto [enabledFace, enabledInk] = faceAndInk(c.control, c.face);
        c.control->setEnabled(false);
        const auto [disabledFace, disabledInk] = faceAndInk(c.control, c.face);
        c.control->setEnabled(true);
        EXPECT_EQ(qGray(enabledFace), 255);
        EXPECT_LT(qGray(disabledFace), 250);
        EXPECT_GT(qGray(disabledFace), 200);  // grey, not dark
        if (enabledInk < 100) {
            EXPECT_GT(disabledInk, enabledInk + 50);
        }
    }
    // The road the operator sees: the port box while the service runs.
    StartService();
    EXPECT_FALSE(form->RzEdit3->isEnabled());
    EXPECT_LT(qGray(faceAndInk(form->RzEdit3, right(form->RzEdit3)).first), 250);
}

// Every line of a note fits between its frame's sides, the pixel of highlight and shadow
// on either side included: nothing is cut at either end. The lettering is smaller than
// designed only when a line would not fit otherwise, also after the text has changed.
TEST_F(WindowTest, EveryNoteLineFitsBetweenTheFrame) {
    form->k1Click();
    const auto widest = [](const QStringList& lines, const QFont& font) {
        const QFontMetrics metrics(font);
        int w = 0;
        for (const QString& line : lines) w = std::max(w, metrics.horizontalAdvance(line));
        return w;
    };
    const auto check = [&](QLabel* note) {
        SCOPED_TRACE(note->objectName().toStdString());
        const QImage image = note->grab().toImage();  // paints, as the operator sees it
        const QStringList lines = note->text().split(u'\r');
        const QRect inside = note->contentsRect();
        const int size = note->font().pixelSize();
        EXPECT_LE(size, 13);
        EXPECT_LE(widest(lines, note->font()) + 2, inside.width());
        if (size < 13) {
            QFont larger = note->font();
            larger.setPixelSize(size + 1);
            EXPECT_GT(widest(lines, larger) + 2, inside.width());
        }
        // No lettering in the outermost columns inside the frame.
        for (const int x : {inside.left(), inside.right()}) {
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                EXPECT_GE(qGray(image.pixel(x, y)), 80) << "ink at " << x << "," << y;
            }
        }
    };
    check(form->RzLabel5);
    check(form->RzLabel6);
    // A wider line set later is fitted as well.
    form->RzLabel5->setText(form->RzLabel6->text() + QStringLiteral(" وفعال وفعال"));
    check(form->RzLabel5);
}

// The raised lettering shows its highlight at the upper left of each stroke: yellow on the
// sending side's note, lime on the server side's, and never the other colour.
TEST_F(WindowTest, NotesHighlightTheirLetteringInTheirOwnColour) {
    form->k1Click();
    struct Case {
        QLabel* note;
        const char* colour;
    };
    for (const Case& c : {Case{form->RzLabel5, "yellow"}, Case{form->RzLabel6, "lime"}}) {
        SCOPED_TRACE(c.note->objectName().toStdString());
        const QImage image = c.note->grab().toImage();
        int yellow = 0, lime = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qGreen(p) < 200 || qBlue(p) > 90) continue;
                if (qRed(p) > 200) ++yellow;
                if (qRed(p) < 90) ++lime;
            }
        }
        const bool wantYellow = std::string(c.colour) == "yellow";
        EXPECT_GT(wantYellow ? yellow : lime, 50);
        EXPECT_EQ(wantYellow ? lime : yellow, 0);
    }
}

TEST(StyleTest, SilverIsCompiledInAndAMissingStyleIsReported) {
    InitResources();
    std::vector<MessageRequest> boxes;
    ruvo::ui::SetAnswerer([&](const MessageRequest& r) {
        boxes.push_back(r);
        return Button::Close;
    });
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(ruvo::ui::TrySetStyle(QStringLiteral("Silver"), true));
    EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("QPushButton")));
    EXPECT_TRUE(boxes.empty());

    // An unknown style leaves the look as it was and says so, with a Close button.
    const QString before = qApp->styleSheet();
    EXPECT_FALSE(ruvo::ui::TrySetStyle(QStringLiteral("Gold"), true));
    EXPECT_EQ(qApp->styleSheet(), before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Style 'Gold' not found"));
    EXPECT_EQ(boxes[0].icon, ruvo::ui::Icon::Error);
    EXPECT_EQ(boxes[0].buttons, std::vector<Button>{Button::Close});
    EXPECT_FALSE(ruvo::ui::TrySetStyle(QStringLiteral("Gold"), false));
    EXPECT_EQ(boxes.size(), 1u);

    ruvo::ui::SetAnswerer({});
    qApp->setStyleSheet(QString());
}

TEST(ImageListTest, SixPicturesEachWithItsGreyedTwin) {
    const ruvo::ui::ImageList list;
    ASSERT_EQ(list.Count(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.Image(i).size(), QSize(16, 16));
    }
    for (int i = 0; i < 6; i += 2) {
        const QImage normal = list.Image(i).toImage();
        const QImage grey = list.Image(i + 1).toImage();
        bool coloured = false, drawn = false;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb n = normal.pixel(x, y), g = grey.pixel(x, y);
                EXPECT_EQ(qAlpha(n), qAlpha(g));
                if (qAlpha(g) > 0) {
                    EXPECT_TRUE(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g));
                }
                if (qAlpha(n) > 0) drawn = true;
                if (qAlpha(n) > 0 && (qRed(n) != qGreen(n) || qGreen(n) != qBlue(n)))
                    coloured = true;
            }
        }
        EXPECT_TRUE(drawn);
        EXPECT_TRUE(coloured);
        // The three pictures differ from each other.
        if (i > 0) {
            EXPECT_NE(list.Image(i).toImage(), list.Image(i - 2).toImage());
        }
    }
    EXPECT_THROW(list.Image(6), std::out_of_range);
}

}  // namespace
