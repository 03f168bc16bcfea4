// The window as the operator reaches it: the tray icon and its menu, showing and hiding,
// the reset of the counter and log, and the roads to the close query, of which only
// complete exit ends the program.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QWindow>

#include "platform/store/Database.h"
#include "platform/system/FormatSettings.h"
#include "platform/ui/ImageList.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/NotificationArea.h"
#include "server/Servr_Print2_U.h"

namespace {

const QString kTrayHint = QStringLiteral("سرو چاپ نرم افزار Ruvo");

// When the desktop session ends although the window asked it not to, the platform tells
// the application to quit. That must not go through the window's close, which only hides
// it: the program ends at once, without the exit steps.
class SessionEndFilter final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            QCoreApplication::exit(0);
            return true;
        }
        return false;
    }
};

// "Hide" the window. Without a notification area a hidden window could never be reached
// again, so it is minimised instead and stays on the task bar.
void HideWindow(QWidget* window) {
    if (ruvo::ui::NotificationAreaAvailable())
        window->hide();
    else
        window->showMinimized();
}

// Places the whole window, title bar and borders included, in the middle of the screen.
// A top-level widget's move places its frame.
void CentreFrame(QWidget* window, const QMargins& frame) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect whole(QPoint(0, 0), window->size().grownBy(frame));
    window->move(screen->availableGeometry().center() - whole.center());
}

QMargins FrameMargins(const QWidget* window) {
    return window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
}

// A window manager adds its frame only once the window is mapped, so the first centring
// may have counted a frame of another size (none): when the frame becomes known, the
// window is centred again, once. Ends with the first hiding.
class FrameCentring final : public QObject {
  public:
    FrameCentring(QWidget* window, const QMargins& assumed)
        : QObject(window), window_(window), assumed_(assumed) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        if (event->type() == QEvent::Hide) {
            deleteLater();
        } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            const QMargins frame = FrameMargins(window_);
            if (frame != assumed_ && !frame.isNull()) {
                window_->removeEventFilter(this);
                CentreFrame(window_, frame);
                deleteLater();
            }
        }
        return false;
    }

  private:
    QWidget* window_;
    QMargins assumed_;
};

// Makes the window visible (centred the first time, where it was left afterwards) and
// brings it to the front; when it was visible already, it is only raised.
void ShowWindow(QWidget* window) {
    if (!window->testAttribute(Qt::WA_Moved)) {
        window->winId();  // the platform window, which knows of a frame it draws itself
        const QMargins frame = FrameMargins(window);
        CentreFrame(window, frame);
        new FrameCentring(window, frame);
    }
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    // A headless platform has no stacking order to raise a window in, and says so.
    const QString platform = QGuiApplication::platformName();
    if (platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal"))
        window->raise();
    window->activateWindow();
}

}  // namespace

void TServer_Print_frm::SetUpTray() {
    if (!ImageList1) ImageList1 = std::make_unique<ruvo::ui::ImageList>();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    k1 = PopupMenu1->addAction(ImageList1->Icon(ruvo::ui::ImageList::Hammer),
                               QStringLiteral("نمایش تنظیمات"));
    k1->setObjectName(QStringLiteral("k1"));
    N1 = PopupMenu1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(ImageList1->Icon(ruvo::ui::ImageList::Exit),
                               QStringLiteral("خروج کامل"));
    N2->setObjectName(QStringLiteral("N2"));
    connect(k1, &QAction::triggered, this,
            [this] { ruvo::ui::RunGuarded([this] { k1Click(); }, this); });
    connect(N2, &QAction::triggered, this,
            [this] { ruvo::ui::RunGuarded([this] { N2Click(); }, this); });

    RzTrayIcon1 = new QSystemTrayIcon(ImageList1->Icon(ruvo::ui::ImageList::Printer), this);
    RzTrayIcon1->setObjectName(QStringLiteral("RzTrayIcon1"));
    RzTrayIcon1->setToolTip(kTrayHint);
    RzTrayIcon1->setContextMenu(PopupMenu1);
    connect(RzTrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    ruvo::ui::RunGuarded([this] { RzTrayIcon1LButtonDown(); }, this);
                } else if (reason == QSystemTrayIcon::DoubleClick) {
                    // The press that began the double-click has shown the window already.
                    ruvo::ui::RunGuarded([this] { ShowWindow(this); }, this);
                }
            });
    // Without a notification area Qt keeps the icon and adds it once one appears; where
    // none ever can (a headless start), the icon is not handed over at all.
    if (ruvo::ui::NotificationAreaPossible()) RzTrayIcon1->show();

    // Before the desktop session ends, the window is asked like any close: it refuses, and
    // hides, unless a complete exit is under way.
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager& manager) {
            // Refusing needs the session manager's leave to interact.
            const bool canRefuse = manager.allowsInteraction();
            if (!SessionMayEnd(canRefuse)) manager.cancel();
            if (canRefuse) manager.release();
        },
        Qt::DirectConnection);
    qApp->installEventFilter(new SessionEndFilter(this));
}

bool TServer_Print_frm::SessionMayEnd(bool canRefuse) {
    bool canClose = true;
    ruvo::ui::RunGuarded([&] { canClose = FormCloseQuery(); }, this);
    return canClose || !canRefuse;
}

void TServer_Print_frm::RzTrayIcon1LButtonDown() {
    ShowWindow(this);
}

void TServer_Print_frm::k1Click() {
    ShowWindow(this);
}

void TServer_Print_frm::RzBitBtn2Click() {
    HideWindow(this);
}

void TServer_Print_frm::FormShow() {
    ABSTable1->Open();
    RzLabel8->setText(QString::number(PrintCount.load()));
    ruvo::sys::SetDecimalSeparator(u'/');
}

void TServer_Print_frm::RzBitBtn5Click() {
    PrintCount = 0;
    RzLabel8->setText(QStringLiteral("0"));
    ListBox1->clear();
}

void TServer_Print_frm::N2Click() {
    ExitRequested = 1;
    close();
}

void TServer_Print_frm::RzBitBtn7Click() {
    ruvo::ui::MessageRequest question;
    question.caption = QString();
    question.text = QStringLiteral("خروج کامل از برنامه\nو غیر فعال شدن برنامه چاپ");
    question.icon = ruvo::ui::Icon::Question;
    question.buttons = {ruvo::ui::Button::Yes, ruvo::ui::Button::No};
    question.defaultButton = ruvo::ui::Button::Yes;
    if (ruvo::ui::Show(question) != ruvo::ui::Button::Yes) return;
    ExitRequested = 1;
    close();
}

bool TServer_Print_frm::FormCloseQuery() {
    if (ExitRequested == 1) {
        // Fires the switch's handler only when it was on; the handler stops the service and
        // reports its own failures.
        RzCheckBox1->setChecked(false);
        return true;
    }
    HideWindow(this);
    return false;
}

void TServer_Print_frm::FormClose() {
    ABSTable1->Close();
}

void TServer_Print_frm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show is the window coming back from being minimised: it was visible.
    if (event->spontaneous()) return;
    // Connection threads log from now on; a job counted before FormShow reads the count
    // is shown by it, one counted after posts its own update.
    windowMirror_.SetVisible(true);
    ruvo::ui::RunGuarded([this] { FormShow(); }, this);
}

void TServer_Print_frm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;  // minimised: still visible to the service
    windowMirror_.SetVisible(false);
}

void TServer_Print_frm::closeEvent(QCloseEvent* event) {
    bool canClose = false;
    ruvo::ui::RunGuarded([&] { canClose = FormCloseQuery(); }, this);
    if (!canClose) {
        event->ignore();
        return;
    }
    // A failure to close the table ends the close there; the program keeps running and
    // the next request to close, of any kind, ends it.
    bool closed = false;
    ruvo::ui::RunGuarded(
        [&] {
            FormClose();
            closed = true;
        },
        this);
    if (!closed) {
        event->ignore();
        return;
    }
    event->accept();
    // The main form has closed: the message loop ends as soon as it gets control back.
    QCoreApplication::exit(0);
}
