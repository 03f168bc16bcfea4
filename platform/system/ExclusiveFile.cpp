#include "platform/system/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <system_error>

namespace ruvo::sys {
namespace {

std::mutex g_mutex;
std::set<QByteArray> g_heldNames;

bool Claim(const QByteArray& name) {
    std::lock_guard lock(g_mutex);
    return g_heldNames.insert(name).second;
}

void Unclaim(const QByteArray& name) {
    std::lock_guard lock(g_mutex);
    g_heldNames.erase(name);
}

constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

int OpenFile(const char* name, int flags) {
    int fd;
    do {
        fd = ::open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens the file, telling whether this call made it. A file that exists is the common case
// (a sender's index 0 is reused job after job), so it is tried first.
int Open(const char* name, bool& created) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = OpenFile(name, kOpenFlags);
        if (fd >= 0) {
            created = false;
            return fd;
        }
        if (errno != ENOENT) return -1;
        fd = OpenFile(name, kOpenFlags | O_CREAT | O_EXCL);
        if (fd >= 0) {
            created = true;
            return fd;
        }
        // Made by someone else in between (or removed again): look once more.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// A file made by this call is the job's whatever the umask left of its mode. It is made
// writable by its owner, as a normal file is, so that it serves the sender's later jobs
// instead of standing in their way as a write-protected one.
bool MadeWritable(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (info.st_mode & S_IWUSR) return true;
    return ::fchmod(fd, (info.st_mode & 07777) | S_IWUSR) == 0;
}

// An existing file is reused only when it is a plain file of its own: a write-protected one
// keeps its content (the service runs as root on some machines, where open() grants write
// access to a read-only file anyway), and one with further hard links would be written
// through to a name that is not a text job's.
bool Reusable(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & 0222) != 0 && info.st_nlink == 1;
}

// Whether the file is open anywhere else, in this process or another, with or without a
// lock: the kernel grants a write lease only on a file that no other descriptor holds open.
// The lease is given back at once; while it is held, another opener would wait and this
// process would be signalled, with SIGURG, whose default is to be ignored (SIGIO's is to end
// the process). Where leases are not to be had (file systems without them, a file of
// another user), the answer is "no" and the lock and the set of held names decide alone.
bool OpenElsewhere(int fd) {
    ::fcntl(fd, F_SETSIG, SIGURG);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

bool Lock(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Makes an existing file ours: nobody else has it open or locked, and then it is emptied.
// A file that is empty already is left alone: truncating it changes nothing, yet on ext4 it
// marks the file for a forced flush at close (the heuristic for files replaced by
// truncate-and-rewrite), which halves the rate at which a large job is taken.
bool TakeOver(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !Reusable(info)) return false;
    if (OpenElsewhere(fd) || !Lock(fd)) return false;
    return info.st_size == 0 || ::ftruncate(fd, 0) == 0;
}

}  // namespace

std::unique_ptr<ExclusiveFile> ExclusiveFile::Create(const QByteArray& name) {
    if (name.isEmpty() || name.contains('\0')) return nullptr;
    if (!Claim(name)) return nullptr;

    bool created = false;
    UniqueFd fd(Open(name.constData(), created));
    if (!fd) {
        Unclaim(name);
        return nullptr;
    }
    const bool usable = created ? MadeWritable(fd.get()) && Lock(fd.get()) : TakeOver(fd.get());
    if (!usable) {
        fd.reset();
        Unclaim(name);
        return nullptr;
    }
    return std::unique_ptr<ExclusiveFile>(new ExclusiveFile(std::move(fd), name));
}

ExclusiveFile::ExclusiveFile(UniqueFd fd, QByteArray name)
    : fd_(std::move(fd)), name_(std::move(name)) {}

ExclusiveFile::~ExclusiveFile() {
    Release();
}

void ExclusiveFile::Write(const char* data, std::size_t size) {
    if (!fd_) throw std::system_error(EBADF, std::generic_category(), "write");
    const int fd = fd_.get();
    const int error =
        WriteAll(data, size, [fd](const char* d, std::size_t n) { return ::write(fd, d, n); });
    if (error != 0) throw std::system_error(error, std::generic_category(), "write");
}

bool ExclusiveFile::HasRoomFor(std::int64_t length) const {
    if (length <= 0) return true;
    struct statvfs fs {};
    if (!fd_ || ::fstatvfs(fd_.get(), &fs) != 0) return false;
    const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * unit;
    return static_cast<unsigned long long>(length) <= available;
}

void ExclusiveFile::Close() {
    if (!fd_) return;
    const int error = fd_.Close();
    // The lock went with the descriptor; only now may another thread take the name.
    Unclaim(name_);
    if (error != 0) throw std::system_error(error, std::generic_category(), "close");
}

void ExclusiveFile::Release() noexcept {
    if (!fd_) return;
    fd_.reset();
    Unclaim(name_);
}

}  // namespace ruvo::sys
