#include "export/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "export/temp_cleanup.h"

namespace korvel {

namespace {

int ReadOnlyRefusal(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0 ? EACCES : 0;
}

}  // namespace

int WriteRefusal(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  if (const int refusal = ReadOnlyRefusal(info)) return refusal;
  return S_ISREG(info.st_mode) && ::access(path.c_str(), W_OK) != 0 ? errno : 0;
}

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

// The file `path` names once the symbolic links at its end are followed,
// whether that file exists or not (a dangling link names the file it would
// reach). Relative links count from the link's own folder. Returns 0 or the
// error number.
int ResolveLinks(std::string path, std::string& target, struct stat& info, bool& exists) {
  for (int hops = 0;; ++hops) {
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return errno;
      exists = false;
      target = std::move(path);
      return 0;
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      target = std::move(path);
      return 0;
    }
    if (hops == kMaxLinks) return ELOOP;
    // As the system's protection of links does: in a sticky folder that
    // everyone may write to (/tmp), a link is followed only when it belongs
    // to us or to the folder's owner, so that no one can point our output
    // at a file of theirs choosing.
    const std::size_t folder_end = path.find_last_of('/');
    const std::string folder = folder_end == std::string::npos ? "." : path.substr(0, folder_end + 1);
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) == 0 && (folder_info.st_mode & S_ISVTX) != 0 &&
        (folder_info.st_mode & S_IWOTH) != 0 && info.st_uid != ::geteuid() &&
        info.st_uid != folder_info.st_uid) {
      return EACCES;
    }
    std::string link(std::max<std::size_t>(static_cast<std::size_t>(info.st_size), 64) + 1, '\0');
    ssize_t n = 0;
    while ((n = ::readlink(path.c_str(), link.data(), link.size())) >= static_cast<ssize_t>(link.size())) {
      link.resize(link.size() * 2);
    }
    if (n < 0) return errno;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return ENOENT;
    if (link.front() == '/') {
      path = std::move(link);
    } else {
      const std::size_t slash = path.find_last_of('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
    }
  }
}

// The name under which the system reaches an open file.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Copies the first `size` bytes of `in` over the start of `out`. Returns 0
// or the error number.
int CopyContent(int in, int out, off_t size) {
  off_t in_offset = 0;
  off_t out_offset = 0;
  bool in_kernel = true;
  std::vector<char> buffer;
  while (in_offset < size) {
    if (in_kernel) {
      const ssize_t n = ::copy_file_range(in, &in_offset, out, &out_offset,
                                          static_cast<std::size_t>(size - in_offset), 0);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
      }
      // Not offered here: copy by hand from where it stopped.
      in_kernel = false;
      continue;
    }
    if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
    const ssize_t got = ::pread(in, buffer.data(),
                                std::min(buffer.size(), static_cast<std::size_t>(size - in_offset)), in_offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;  // the temporary file is shorter than it was
    in_offset += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done), out_offset);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
      out_offset += put;
    }
  }
  return 0;
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

FileStatus AtomicFile::Fail(int error) {
  Discard();
  return FileStatus::Failed(std::strerror(error));
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  if (target_fd_ >= 0) ::close(target_fd_);
  // Removed before it leaves the table, so that a signal in between still
  // finds it.
  if (!temp_name_.empty()) ::unlinkat(dir_, temp_name_.c_str(), 0);
  temp_files::Unregister(temp_slot_);
  if (dir_ >= 0) ::close(dir_);
  fd_ = -1;
  target_fd_ = -1;
  dir_ = -1;
  temp_slot_ = -1;
  temp_name_.clear();
}

FileStatus AtomicFile::Open() {
  Discard();
  way_ = Way::kReplace;
  std::string target;
  struct stat info {};
  bool exists = false;
  if (path_.empty()) return Fail(ENOENT);
  if (const int error = ResolveLinks(path_, target, info, exists); error != 0) return Fail(error);
  if (exists && S_ISDIR(info.st_mode)) return Fail(EISDIR);
  const std::size_t slash = target.find_last_of('/');
  name_ = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name_.empty()) return Fail(EISDIR);  // "folder/" that does not exist
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder one may write but not list still takes files.
  if (dir_ < 0 && errno == EACCES) dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return Fail(errno);

  if (exists && !S_ISREG(info.st_mode)) {
    way_ = Way::kDirect;
    fd_ = ::openat(dir_, name_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return fd_ < 0 ? Fail(errno) : FileStatus{};
  }
  existed_ = exists;
  if (exists) {
    // A read-only file stays as it is, also for a user whom the system would
    // let write anyway.
    if (::faccessat(dir_, name_.c_str(), W_OK, 0) != 0) return Fail(errno);
    if (const int refusal = ReadOnlyRefusal(info)) return Fail(refusal);
    if (info.st_nlink > 1) {
      // Replacing the file would part it from its other names.
      way_ = Way::kInPlace;
      target_fd_ = ::openat(dir_, name_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
      if (target_fd_ < 0 && errno == EACCES) {
        target_fd_ = ::openat(dir_, name_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
      }
      if (target_fd_ < 0) return Fail(errno);
    }
  }
  // Until it has the old file's owner and mode, the temporary file is the
  // writer's alone: the new content is no one else's to read before then.
  if (FileStatus s = OpenTemporary(exists ? (info.st_mode & 0700) : 0666); !s.ok) return s;
  if (way_ == Way::kReplace && exists) {
    struct stat made {};
    if (::fstat(fd_, &made) != 0) return Fail(errno);
    // Root gives the file back to its owner; anyone may keep the group if
    // they belong to it. Where the system refuses (root squashed on a network
    // share), the file stays the writer's, as any new file would.
    const bool root = ::geteuid() == 0;
    if ((root && made.st_uid != info.st_uid) || made.st_gid != info.st_gid) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, root ? info.st_uid : static_cast<uid_t>(-1), info.st_gid);
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd_, info.st_mode & 07777) != 0) return Fail(errno);
  }
  return {};
}

FileStatus AtomicFile::OpenTemporary(unsigned mode) {
  if (!temp_files::NamedForced()) {
    fd_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ >= 0) {
      // The file is given its name through /proc at the end.
      if (::access(ProcPath(fd_).c_str(), F_OK) == 0) return {};
      ::close(fd_);
      fd_ = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
      return Fail(errno);
    }
  }
  return OpenNamedTemporary(mode);
}

FileStatus AtomicFile::OpenNamedTemporary(unsigned mode) {
  temp_files::RemoveStale(dir_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temp_files::NewName();
    // In the table before it exists: a signal at any moment finds it.
    const int slot = temp_files::Register(dir_, name);
    fd_ = ::openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                   static_cast<mode_t>(mode));
    if (fd_ >= 0) {
      temp_name_ = std::move(name);
      temp_slot_ = slot;
      return {};
    }
    const int error = errno;
    temp_files::Unregister(slot);
    if (error != EEXIST) return Fail(error);
  }
  return Fail(EEXIST);
}

FileStatus AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return FileStatus::Failed(std::strerror(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

FileStatus AtomicFile::Commit() {
  if (fd_ < 0) return FileStatus::Failed(std::strerror(EBADF));
  switch (way_) {
    case Way::kDirect: {
      // Devices and pipes need no flush to a disk (and may refuse one).
      const bool closed = ::close(fd_) == 0;
      fd_ = -1;
      if (!closed) return Fail(errno);
      Discard();
      return {};
    }
    case Way::kInPlace:
      return CopyIntoTarget();
    case Way::kReplace:
      break;
  }
  return Replace();
}

FileStatus AtomicFile::Replace() {
  if (::fsync(fd_) != 0) return Fail(errno);
  if (temp_name_.empty()) {
    const std::string unnamed = ProcPath(fd_);
    bool placed = false;
    // A new file takes its name at once; an existing one is replaced by
    // rename, the one step that never leaves the target missing.
    if (!existed_) {
      placed = ::linkat(AT_FDCWD, unnamed.c_str(), dir_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!placed && errno != EEXIST) return Fail(errno);
    }
    for (int attempt = 0; !placed && temp_name_.empty(); ++attempt) {
      if (attempt == 100) return Fail(EEXIST);
      std::string name = temp_files::NewName();
      const int slot = temp_files::Register(dir_, name);
      if (::linkat(AT_FDCWD, unnamed.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_name_ = std::move(name);
        temp_slot_ = slot;
        break;
      }
      const int error = errno;
      temp_files::Unregister(slot);
      if (error != EEXIST) return Fail(error);
    }
    // Flushed already, on a local file system: closing loses nothing now.
    ::close(fd_);
    fd_ = -1;
  } else {
    // A network file system may report a failed write only here.
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed) return Fail(errno);
  }
  if (!temp_name_.empty()) {
    if (::renameat(dir_, temp_name_.c_str(), dir_, name_.c_str()) != 0) return Fail(errno);
    temp_name_.clear();  // it is the target now
  }
  // So that the new name, too, survives a power loss. A folder opened for
  // search only cannot be flushed; the file's content is safe either way.
  ::fsync(dir_);
  Discard();
  return {};
}

namespace {

// Holds back the signals that end a program by default (Ctrl+C, kill,
// hang-up) while it lives: a file overwritten in place must not be left
// half old, half new. They arrive as soon as it ends.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

FileStatus AtomicFile::CopyIntoTarget() {
  const EndingSignalsHeld held;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return Fail(errno);
  const off_t size = info.st_size;
  if (size > 0) {
    // The whole new size is reserved before the first byte of the target
    // changes, so that a full disk fails here. Where nothing can be reserved
    // (no such call in the file system, and the C library's stand-in needs to
    // read a write-only file), a full disk is still reported, but from the
    // middle of the copy.
    const int error = ::posix_fallocate(target_fd_, 0, size);
    if (error != 0 && error != EOPNOTSUPP && error != ENOSYS && error != EBADF) return Fail(error);
  }
  if (const int error = CopyContent(fd_, target_fd_, size); error != 0) return Fail(error);
  if (::ftruncate(target_fd_, size) != 0 || ::fsync(target_fd_) != 0) return Fail(errno);
  const bool closed = ::close(target_fd_) == 0;
  target_fd_ = -1;
  if (!closed) return Fail(errno);
  Discard();
  return {};
}

FileStatus WriteFileAtomically(const std::string& path, std::string_view bytes) {
  AtomicFile file(path);
  if (FileStatus s = file.Open(); !s.ok) return s;
  if (FileStatus s = file.Write(bytes); !s.ok) return s;
  return file.Commit();
}

}  // namespace korvel
