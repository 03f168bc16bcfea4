#include "platform/system/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ruvo::sys {
namespace {

int OpenLockFile(const QString& path) {
    const QByteArray native = path.toLocal8Bit();
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int Flock(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Our own fallback folder must be ours and private; anything else is not used.
bool PrepareOwnFolder(const QByteArray& folder) {
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

QString InstanceGuard::RuntimeFolder() {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) return QString::fromLocal8Bit(xdg);
    return QStringLiteral("/tmp/ruvo-%1").arg(::getuid());
}

InstanceGuard::Result InstanceGuard::Acquire(const QString& name) {
    const QString folder = RuntimeFolder();
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !PrepareOwnFolder(folder.toLocal8Bit()))
        return Result::NotMade;

    const int gate = OpenLockFile(folder + u'/' + name + QStringLiteral(".gate"));
    if (gate < 0) return Result::NotMade;
    const int lock = OpenLockFile(folder + u'/' + name);
    if (lock < 0) {
        ::close(gate);
        return Result::NotMade;
    }

    // The gate is held for a moment only, by an instance that is starting.
    if (Flock(gate, LOCK_EX) != 0) {
        ::close(gate);
        ::close(lock);
        return Result::NotMade;
    }
    Result result;
    if (Flock(lock, LOCK_EX | LOCK_NB) == 0) {
        result = Result::Alone;
    } else if (errno == EWOULDBLOCK) {
        result = Result::OthersHold;
    } else {
        result = Result::NotMade;
    }
    // Holders only ever hold shared locks, and testers wait at the gate, so this succeeds
    // at once: from an exclusive lock it is a downgrade, otherwise a share beside others.
    if (result != Result::NotMade && Flock(lock, LOCK_SH | LOCK_NB) != 0) result = Result::NotMade;
    ::close(gate);  // releases the gate

    if (result == Result::NotMade) ::close(lock);
    // Otherwise `lock` stays open until the process ends, and the shared lock with it.
    return result;
}

}  // namespace ruvo::sys
