#pragma once

// A guard against a second instance of a program within one user login.
//
// The guard is a lock file in the user's runtime folder ($XDG_RUNTIME_DIR, or
// /tmp/ruvo-<uid> when that is unset or not a folder this user can make or create files
// in). That folder is one for all of a user's logins, so the file is named after the login
// session as well (LockName()): instances of one user in two sessions don't see each other. Every
// instance holds a shared flock on it until the process ends, also an instance that was let through
// after the question, so the guard is seen as long as any instance runs. The kernel drops the lock
// of a process that ends in any way, a crash included, so a stale file says nothing.
//
// A new instance tests for holders with a non-blocking exclusive attempt. Test and taking
// of the shared lock happen under a short exclusive lock on a second file ("<name>.gate"):
// flock can't turn an exclusive lock into a shared one atomically, and without the gate two
// instances starting at the same moment could both find the guard free.

#include <QString>

namespace ruvo::sys {

class InstanceGuard final {
  public:
    enum class Result {
        Alone,       // no other instance holds the guard; this one holds it now
        OthersHold,  // another instance holds it; this one holds it too
        NotMade,     // the lock file could not be made or locked
    };

    // Takes the guard of that name. The file descriptor stays open (and the lock held)
    // until the process ends: it is never closed, on purpose, and not inherited by
    // programs this process starts. With NotMade, `failure` (when given) receives what
    // went wrong, naming the file or folder.
    static Result Acquire(const QString& name, QString* failure = nullptr);

    // The lock file's name for the guard `name` in this process's login session:
    // "<name>.session-<id>" after $XDG_SESSION_ID where it is set, else
    // "<name>.display-<display>" after $DISPLAY or else $WAYLAND_DISPLAY, else `name` alone
    // (no session: one guard for every such start of the user). Characters other than
    // letters, digits, '.', ':' and '-' of the variable become '_'.
    static QString LockName(const QString& name);

    // The folder that holds the lock files: $XDG_RUNTIME_DIR when it is set and is a
    // folder this user can create files in (made with mode 0700 when missing, as Qt
    // makes it in every instance), else /tmp/ruvo-<uid>, which Acquire() keeps private to
    // the user (made with mode 0700, owned by the user, or not used).
    static QString RuntimeFolder();
};

}  // namespace ruvo::sys
