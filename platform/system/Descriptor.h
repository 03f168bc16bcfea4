#pragma once

// What every piece of code that holds a file descriptor or a socket needs: an owner that
// closes it on every road out, and a loop that writes a buffer whole.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace ruvo::sys {

// A descriptor owned by one object: closed when the object goes, handed on by move.
class UniqueFd final {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and says how it went (0, or the error number): a file's last write errors
    // may only show at its close.
    int Close() noexcept {
        if (fd_ < 0) return 0;
        const int result = ::close(release());
        return result == 0 || errno == EINTR ? 0 : errno;
    }

  private:
    int fd_ = -1;
};

// Hands the whole buffer to writeOnce(data, size), a write(2)-like call, again after an
// interruption or a partial write. Returns 0, or the error number that stopped it.
template <class WriteOnce>
int WriteAll(const char* data, std::size_t size, WriteOnce&& writeOnce) {
    while (size > 0) {
        const ssize_t n = writeOnce(data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace ruvo::sys
