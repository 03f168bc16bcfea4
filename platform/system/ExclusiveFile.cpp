#include "platform/system/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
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

// A write-protected file keeps its content: the service runs as root on some machines,
// where open() would grant write access to a read-only file anyway.
bool IsWritableRegularFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) != 0;
}

// Empties the file once it is ours. A file that is empty already is left alone: truncating
// it changes nothing, yet on ext4 it marks the file for a forced flush at close (the
// heuristic for files replaced by truncate-and-rewrite), which halves the rate at which a
// large job is taken.
bool Empty(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size == 0) return true;
    return ::ftruncate(fd, 0) == 0;
}

}  // namespace

std::unique_ptr<ExclusiveFile> ExclusiveFile::Create(const QByteArray& name) {
    if (name.isEmpty() || name.contains('\0')) return nullptr;
    if (!Claim(name)) return nullptr;

    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Unclaim(name);
        return nullptr;
    }
    const bool usable = IsWritableRegularFile(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && Empty(fd);
    if (!usable) {
        ::close(fd);
        Unclaim(name);
        return nullptr;
    }
    return std::unique_ptr<ExclusiveFile>(new ExclusiveFile(fd, name));
}

ExclusiveFile::ExclusiveFile(int fd, QByteArray name) : fd_(fd), name_(std::move(name)) {}

ExclusiveFile::~ExclusiveFile() {
    Release();
}

void ExclusiveFile::Write(const char* data, std::size_t size) {
    if (fd_ < 0) throw std::system_error(EBADF, std::generic_category(), "write");
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool ExclusiveFile::HasRoomFor(std::int64_t length) const {
    if (length <= 0) return true;
    struct statvfs fs {};
    if (fd_ < 0 || ::fstatvfs(fd_, &fs) != 0) return false;
    const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * unit;
    return static_cast<unsigned long long>(length) <= available;
}

void ExclusiveFile::Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    const int result = ::close(fd);
    const int error = errno;
    // The lock went with the descriptor; only now may another thread take the name.
    Unclaim(name_);
    if (result != 0 && error != EINTR)
        throw std::system_error(error, std::generic_category(), "close");
}

void ExclusiveFile::Release() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    Unclaim(name_);
}

}  // namespace ruvo::sys
