/*
 * Answers whether the desktop's notification area exists or could appear. A process-wide override,
 * set by tests, is consulted only by NotificationAreaAvailable.
 */
#include "platform/ui/NotificationArea.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <atomic>

namespace ruvo::ui {
namespace {
// -1: ask the desktop; 0 or 1: the test's answer.
std::atomic<int> g_override{-1};
}  // namespace

bool NotificationAreaAvailable() {
    const int forced = g_override.load();
    // An override of 1 means available and 0 means unavailable; either one wins over the desktop.
    if (forced >= 0) return forced == 1;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool NotificationAreaPossible() {
    return QGuiApplication::platformName() == QStringLiteral("xcb") ||
           QSystemTrayIcon::isSystemTrayAvailable();
}

void OverrideNotificationArea(std::optional<bool> available) {
    g_override.store(available ? (*available ? 1 : 0) : -1);
}

}  // namespace ruvo::ui
