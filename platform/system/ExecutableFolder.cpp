/*
 * Returns the folder of the running executable, or the folder set through OverrideExecutableFolder
 * when that is non-empty. The override is shared state, read and written only under g_mutex.
 * Otherwise the target of /proc/self/exe is cut at its last '/'.
 */
#include "platform/system/ExecutableFolder.h"

#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace ruvo::sys {
namespace {
std::mutex g_mutex;
QString g_override;

QString CutBeforeLastSeparator(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    // No slash, or a slash only at index 0, gives the root: "/prog" gives "/".
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}
}  // namespace

QString ExecutableFolder() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.isEmpty()) return g_override;
    }
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return CutBeforeLastSeparator(
        exe.isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).absoluteFilePath() : exe);
}

void OverrideExecutableFolder(const QString& folder) {
    std::lock_guard lock(g_mutex);
    g_override = folder;
    while (g_override.size() > 1 && g_override.endsWith(u'/')) g_override.chop(1);
}

}  // namespace ruvo::sys
