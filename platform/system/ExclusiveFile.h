#pragma once

// A file created (or emptied) for this object's sole use, for as long as the object lives.
//
// Linux has no share modes, so exclusivity is made of two parts:
//  - inside the process, a set of the names currently held, under a mutex: two threads
//    never hold the same name, without exception;
//  - towards other processes, an advisory flock(LOCK_EX) held on the open file: a process
//    that locks the file the same way keeps us out (one that ignores locks does not).
// An existing file is emptied only after both were won, so a file in use elsewhere is never
// truncated by a failed attempt.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ruvo::sys {

class ExclusiveFile final {
  public:
    // Opens `name` (8-bit, as the file system takes it) for reading and writing, creating it
    // when missing and emptying it when it exists, at position 0. Returns null, never
    // throws for the file's sake, when the name is held in this process, the file is locked
    // by another process, or it can't be opened as a writable regular file (a folder of
    // that name, a read-only file or file system, a missing or unwritable folder).
    static std::unique_ptr<ExclusiveFile> Create(const QByteArray& name);

    ~ExclusiveFile();  // closes without reporting errors; see Close()
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    const QByteArray& Name() const { return name_; }

    // Appends all of the bytes; throws std::system_error when the file can't take them
    // (disk full, I/O error) or the file is closed.
    void Write(const char* data, std::size_t size);

    // Whether the file system holding the file has room for `length` more bytes, as far as
    // an unprivileged writer may use it. Nothing is reserved.
    bool HasRoomFor(std::int64_t length) const;

    // Closes the file and gives up the name; throws std::system_error when the system
    // reports that the written data could not be kept. Does nothing when already closed.
    void Close();

  private:
    ExclusiveFile(int fd, QByteArray name);
    void Release() noexcept;

    int fd_;
    QByteArray name_;
};

}  // namespace ruvo::sys
