#pragma once

#include <optional>

namespace ruvo::ui {

// Whether the desktop has a notification area that can hold the program's icon. A Linux
// desktop may have none (or no desktop at all), and then the window must stay reachable.
bool NotificationAreaAvailable();

// Whether an icon given to the notification area can ever show: there is one now, or the
// platform is X11, where Qt adds the icon as soon as a notification area appears. On a
// headless platform neither holds, and Qt's watch for an area would only complain.
bool NotificationAreaPossible();

// Test seam: decides the answer instead of the desktop; nullopt asks the desktop again.
void OverrideNotificationArea(std::optional<bool> available);

}  // namespace ruvo::ui
