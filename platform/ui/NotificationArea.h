#pragma once

#include <optional>

namespace ruvo::ui {

// Whether the desktop has a notification area that can hold the program's icon. A Linux
// desktop may have none (or no desktop at all), and then the window must stay reachable.
bool NotificationAreaAvailable();

// Test seam: decides the answer instead of the desktop; nullopt asks the desktop again.
void OverrideNotificationArea(std::optional<bool> available);

}  // namespace ruvo::ui
