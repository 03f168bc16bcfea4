#include "platform/system/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/Descriptor.h"

namespace ruvo::sys {
namespace {

QString ErrnoText(const QString& path, int error) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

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

// A folder given by the environment is used when this user can make files in it. When it
// is missing it is made (one level, private), as Qt makes it anyway early in every
// instance's start: were it left missing here, the first instance would take the guard in
// the fallback folder and every later one, finding the folder made, in this one.
bool UsableFolder(const QByteArray& folder) {
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(folder.constData(), 0700) != 0) return false;
        if (::stat(folder.constData(), &st) != 0) return false;
    }
    return S_ISDIR(st.st_mode) && ::access(folder.constData(), W_OK | X_OK) == 0;
}

// Our own fallback folder in /tmp must be ours and private: a folder (not a link) owned by
// this user, mode 0700. One left with looser modes by an earlier run is tightened; one that
// belongs to anybody else is not used.
bool PrepareOwnFolder(const QString& path, QString* failure) {
    const QByteArray folder = path.toLocal8Bit();
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        if (failure) *failure = ErrnoText(path, errno);
        return false;
    }
    const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (failure) *failure = ErrnoText(path, errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    if (!ok) {
        if (failure) *failure = path + QStringLiteral(": not a folder of this user");
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        if (failure) *failure = ErrnoText(path, errno);
        ok = false;
    }
    return ok;
}

QString FallbackFolder() {
    return QStringLiteral("/tmp/ruvo-%1").arg(::getuid());
}

// A text from the environment as one file-name component: anything but letters, digits,
// '.', ':' and '-' becomes '_' (a Wayland display may be given as a path).
QString FileNamePart(const QByteArray& text) {
    QString part = QString::fromLocal8Bit(text);
    for (QChar& c : part) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'.' || c == u':' || c == u'-';
        if (!plain) c = u'_';
    }
    return part;
}

}  // namespace

QString InstanceGuard::RuntimeFolder() {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && UsableFolder(xdg)) return QString::fromLocal8Bit(xdg);
    return FallbackFolder();
}

QString InstanceGuard::LockName(const QString& name) {
    const QByteArray session = qgetenv("XDG_SESSION_ID");
    if (!session.isEmpty()) return name + QStringLiteral(".session-") + FileNamePart(session);
    QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) display = qgetenv("WAYLAND_DISPLAY");
    if (!display.isEmpty()) return name + QStringLiteral(".display-") + FileNamePart(display);
    return name;
}

InstanceGuard::Result InstanceGuard::Acquire(const QString& name, QString* failure) {
    const QString folder = RuntimeFolder();
    if (folder == FallbackFolder() && !PrepareOwnFolder(folder, failure)) return Result::NotMade;

    const QString lockPath = folder + u'/' + LockName(name);
    const QString gatePath = lockPath + QStringLiteral(".gate");
    UniqueFd gate(OpenLockFile(gatePath));
    if (!gate) {
        if (failure) *failure = ErrnoText(gatePath, errno);
        return Result::NotMade;
    }
    UniqueFd lock(OpenLockFile(lockPath));
    if (!lock) {
        if (failure) *failure = ErrnoText(lockPath, errno);
        return Result::NotMade;
    }

    // The gate is held for a moment only, by an instance that is starting.
    if (Flock(gate.get(), LOCK_EX) != 0) {
        if (failure) *failure = ErrnoText(gatePath, errno);
        return Result::NotMade;
    }
    Result result;
    if (Flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        result = Result::Alone;
    } else if (errno == EWOULDBLOCK) {
        result = Result::OthersHold;
    } else {
        if (failure) *failure = ErrnoText(lockPath, errno);
        result = Result::NotMade;
    }
    // Holders only ever hold shared locks, and testers wait at the gate, so this succeeds
    // at once: from an exclusive lock it is a downgrade, otherwise a share beside others.
    if (result != Result::NotMade && Flock(lock.get(), LOCK_SH | LOCK_NB) != 0) {
        if (failure) *failure = ErrnoText(lockPath, errno);
        result = Result::NotMade;
    }
    gate.reset();  // releases the gate

    // Unless the guard wasn't made, `lock` stays open until the process ends, and the shared
    // lock with it.
    if (result != Result::NotMade) lock.release();
    return result;
}

}  // namespace ruvo::sys
