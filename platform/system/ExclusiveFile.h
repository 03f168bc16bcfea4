#pragma once

// A file created (or emptied) for this object's sole use, for as long as the object lives.
//
// Linux has no share modes, so exclusivity is made of three parts:
//  - inside the process, a set of the names currently held, under a mutex: two threads
//    never hold the same name, without exception;
//  - towards other processes, an existing file is taken only when the kernel would grant a
//    write lease on it, that is when no other descriptor of it is open anywhere (a viewer
//    reading it, a writer, a holder of a POSIX lock); the lease is given back at once;
//  - and an advisory flock(LOCK_EX) held on the open file, which keeps out a process that
//    locks the file the same way; where no lease can be had it is the only test.
// An existing file is emptied only after all were won, so a file in use elsewhere is never
// truncated by a failed attempt.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/system/Descriptor.h"

namespace ruvo::sys {

class ExclusiveFile final {
  public:
    // Opens `name` (8-bit, as the file system takes it) for reading and writing, creating it
    // when missing and emptying it when it exists, at position 0. Returns null, never
    // throws for the file's sake, when the name is held in this process, the file is open
    // or locked elsewhere, or it can't be opened as a writable regular file of its own (a
    // folder or link of that name, a file with further hard links, a read-only file or file
    // system, a missing or unwritable folder). A file this call makes is writable by its
    // owner whatever the umask.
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
    ExclusiveFile(UniqueFd fd, QByteArray name);
    void Release() noexcept;

    UniqueFd fd_;
    QByteArray name_;
};

}  // namespace ruvo::sys
