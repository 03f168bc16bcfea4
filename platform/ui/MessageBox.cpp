#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

namespace ruvo::ui {
namespace {

std::mutex g_mutex;
Answerer g_answerer;

QMessageBox::Icon ToQt(Icon icon) {
    switch (icon) {
        case Icon::Error: return QMessageBox::Critical;
        case Icon::Warning: return QMessageBox::Warning;
        case Icon::Question: return QMessageBox::Question;
        case Icon::Information: return QMessageBox::Information;
        case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ToQt(Button button) {
    switch (button) {
        case Button::Ok: return QMessageBox::Ok;
        case Button::Cancel: return QMessageBox::Cancel;
        case Button::Yes: return QMessageBox::Yes;
        case Button::No: return QMessageBox::No;
        case Button::Close: return QMessageBox::Close;
        case Button::None: break;
    }
    return QMessageBox::NoButton;
}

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

    QMessageBox box(ToQt(request.icon), request.caption, request.text, QMessageBox::NoButton, parent);
    std::map<QAbstractButton*, Button> ours;
    for (Button b : request.buttons) {
        QPushButton* qb = box.addButton(ToQt(b));
        ours[qb] = b;
        if (b == request.defaultButton) box.setDefaultButton(qb);
    }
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
