#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace ruvo::ui {
namespace {

std::mutex g_mutex;
Answerer g_answerer;

QMessageBox::Icon ToQt(Icon icon) {
    switch (icon) {
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ToQt(Button button) {
    switch (button) {
        case Button::Ok:
            return QMessageBox::Ok;
        case Button::Cancel:
            return QMessageBox::Cancel;
        case Button::Yes:
            return QMessageBox::Yes;
        case Button::No:
            return QMessageBox::No;
        case Button::Close:
            return QMessageBox::Close;
        case Button::None:
            break;
    }
    return QMessageBox::NoButton;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Qt gives a window without a title the application's name (in _NET_WM_NAME, which window
// managers show first). A box whose caption is empty sets its window's names empty itself,
// on X11; elsewhere the platform decides.
void ClearWindowName(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t netWmName = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    xcb_flush(connection);
}

// Keeps the window's names empty: Qt sets them again when the title changes, and the box
// is shown (its window mapped) only after its show event.
class EmptyWindowName final : public QObject {
  public:
    explicit EmptyWindowName(QWidget* window) : QObject(window) {
        ClearWindowName(window);
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange)
            ClearWindowName(static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

Button Show(const MessageRequest& request, QWidget* parent) {
    Answerer answerer;
    {
        std::lock_guard lock(g_mutex);
        answerer = g_answerer;
    }
    if (answerer) return answerer(request);

    // Without a screen (the offscreen platform of a headless start) nobody can see or
    // answer a box, and a modal loop would hold the program for ever: say it on stderr and
    // take the default button.
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal")) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(request.caption), qPrintable(request.text));
        return request.defaultButton;
    }

    QMessageBox box(ToQt(request.icon), request.caption, request.text, QMessageBox::NoButton,
                    parent);
    std::map<QAbstractButton*, Button> ours;
    for (Button b : request.buttons) {
        QPushButton* qb = box.addButton(ToQt(b));
        ours[qb] = b;
        if (b == request.defaultButton) box.setDefaultButton(qb);
    }
    if (request.caption.isEmpty()) new EmptyWindowName(&box);
    box.exec();
    const auto it = ours.find(box.clickedButton());
    // A box closed with Escape or its frame reports the escape button; with Yes/Cancel
    // that is Cancel, which is what the callers treat as "not Yes" anyway.
    return it == ours.end() ? Button::None : it->second;
}

QString StandardErrorText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar(u'.')) return message + u'.';
    return message;
}

void ShowException(const QString& message, QWidget* parent) {
    MessageRequest request;
    request.caption = QApplication::applicationDisplayName().isEmpty()
                          ? QApplication::applicationName()
                          : QApplication::applicationDisplayName();
    request.text = StandardErrorText(message);
    request.icon = Icon::Error;
    Show(request, parent);
}

void RunGuarded(const std::function<void()>& handler, QWidget* parent) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()), parent);
    } catch (...) {
        ShowException(QString(), parent);
    }
}

void SetAnswerer(Answerer answerer) {
    std::lock_guard lock(g_mutex);
    g_answerer = std::move(answerer);
}

}  // namespace ruvo::ui
