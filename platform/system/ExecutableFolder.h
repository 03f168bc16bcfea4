#pragma once

#include <QString>

namespace ruvo::sys {

// The folder of the running executable, read from /proc/self/exe (not the working
// directory), without a trailing separator except for the root "/".
QString ExecutableFolder();

// Tests run the form from a temporary folder instead of the test binary's own folder.
// An empty text goes back to the real executable's folder.
void OverrideExecutableFolder(const QString& folder);

}  // namespace ruvo::sys
