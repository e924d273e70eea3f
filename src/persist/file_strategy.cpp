// c7_FileStrategy: a datafile in a C library file, read through a read-only
// shared map of the whole file where the system allows it, and locked against
// other opens that its commits could harm.
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/strategy.h"

namespace {

// Two advisory locks guard a datafile against harmful sharing. They are
// open-file-description locks, so two opens in one process exclude each
// other just as two processes do, and they go when the file is closed. The
// bytes only name the locks: advisory locks stop no read or write.
//   writer byte: exclusive in modes 1 and 2 - one writer at a time;
//   reader byte: shared in mode 0, exclusive in mode 1 - a read-write open
//     reuses free space, so it shuts out readers that still use old bytes.
// An extend writer (mode 2) never changes a byte before the old end, so
// readers may stay beside it.
const off_t kWriterLockByte = 0x7FFFFFF0;
const off_t kReaderLockByte = 0x7FFFFFF1;

enum LockResult { kLockTaken, kLockRefused, kLockFailed };

#ifdef F_OFD_SETLK
// Never waits: a conflicting lock refuses the open at once.
LockResult LockByte(int fd, off_t byte, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
    return kLockTaken;
  return errno == EAGAIN || errno == EACCES ? kLockRefused : kLockFailed;
}

LockResult LockForMode(int fd, int mode) {
  if (mode > 0) {
    LockResult writer = LockByte(fd, kWriterLockByte, F_WRLCK);
    if (writer != kLockTaken)
      return writer;
  }
  if (mode == 2)
    return kLockTaken;
  return LockByte(fd, kReaderLockByte, mode == 0 ? F_RDLCK : F_WRLCK);
}
#else
// Without byte-range locks of the open file, one whole-file lock: shared for
// readers, exclusive for both kinds of writer (so an extend writer also
// shuts out readers here).
LockResult LockForMode(int fd, int mode) {
  if (flock(fd, (mode == 0 ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
    return kLockTaken;
  return errno == EWOULDBLOCK ? kLockRefused : kLockFailed;
}
#endif

// Opens name close-on-exec, and without waiting for the other end should it
// be a fifo. In modes 1 and 2 a missing file is created, but never one that
// another open created meanwhile, which would be emptied. created says that
// this call made the file; -1 when nothing could be opened.
int OpenDescriptor(const char* name, int mode, bool& created) {
  int access = (mode > 0 ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  created = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(name, access);
    if (fd >= 0 || errno != ENOENT || mode == 0)
      return fd;
    fd = open(name, access | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) {
      created = fd >= 0;
      return fd;
    }
  }
  return -1;
}

// The file is unbuffered: every read and write goes to the system at once.
// Writes arrive in large pieces already, and a buffered stream would read a
// whole block on every seek to a position that is not block-aligned.
FILE* WrapDescriptor(int fd, int mode) {
  FILE* f = fdopen(fd, mode > 0 ? "r+b" : "rb");
  if (f != nullptr)
    std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

// Makes the written bytes durable; files that cannot be synced (pipes,
// terminals) have nothing to make durable.
bool SyncToDisk(FILE* f) {
  int rc;
  do {
    rc = fdatasync(fileno(f));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || errno == EINVAL;
}

}  // namespace

c7_FileStrategy::c7_FileStrategy(FILE* file)
    : _file(file),
      _cleanup(nullptr),
      _mapping(nullptr),
      _mappingSize(0),
      _unsynced(false),
      _locked(false) {
  ResetFileMapping();
}

// The map goes before the file: it holds the file, and with it the locks.
c7_FileStrategy::~c7_FileStrategy() {
  _file = nullptr;
  ResetFileMapping();
  if (_cleanup != nullptr)
    std::fclose(_cleanup);
}

bool c7_FileStrategy::IsValid() const { return _file != nullptr; }

bool c7_FileStrategy::DataOpen(const char* name, int mode) {
  if (_cleanup != nullptr) {
    // Unmapped first: the map keeps the file, and with it its locks.
    _file = nullptr;
    ResetFileMapping();
    std::fclose(_cleanup);
    _cleanup = nullptr;
  }
  _locked = false;

  // 1. Open, or create a missing file in modes 1 and 2.
  bool created = false;
  int fd = OpenDescriptor(name, mode, created);
  if (fd < 0)
    return false;

  // 2. Only a regular file holds a datafile: a directory, device or fifo
  // has no size to count positions from.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags != -1)
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  // 3. Lock before the first byte is read.
  LockResult lock = LockForMode(fd, mode);
  if (lock != kLockTaken) {
    _locked = lock == kLockRefused;
    close(fd);
    return false;
  }

  FILE* f = WrapDescriptor(fd, mode);
  if (f == nullptr) {
    close(fd);
    return false;
  }
  _file = f;
  _cleanup = f;
  ResetFileMapping();
  return !created;
}

bool c7_FileStrategy::IsLocked() const { return _locked; }

void c7_FileStrategy::_RecordFailure() {
  int code = std::ferror(_file);
  _failure = code != 0 ? code : 1;
  std::clearerr(_file);
}

long c7_FileStrategy::FileSize() {
  if (_file == nullptr)
    return 0;
  long here = std::ftell(_file);
  long size = -1;
  if (here >= 0 && std::fseek(_file, 0, SEEK_END) == 0)
    size = std::ftell(_file);
  if (here < 0 || size < 0 || std::fseek(_file, here, SEEK_SET) != 0) {
    _RecordFailure();
    return -1;
  }
  return size;
}

int c7_FileStrategy::DataRead(long pos, void* buffer, int length) {
  if (_file == nullptr)
    return c7_Strategy::DataRead(pos, buffer, length);
  if (_baseOffset + pos < 0 || std::fseek(_file, _baseOffset + pos, SEEK_SET) != 0)
    return -1;
  if (length <= 0)
    return 0;
  return (int)std::fread(buffer, 1, length, _file);
}

void c7_FileStrategy::DataWrite(long pos, const void* buffer, int length) {
  if (_file == nullptr) {
    c7_Strategy::DataWrite(pos, buffer, length);
    return;
  }
  if (length <= 0)
    return;
  const unsigned char* from = (const unsigned char*)buffer;
  if (_baseOffset + pos < 0 || std::fseek(_file, _baseOffset + pos, SEEK_SET) != 0) {
    _RecordFailure();
    return;
  }
  _unsynced = true;
  // Bytes from this file's own map go through a private copy, one chunk at
  // a time; all others are written as they are.
  const unsigned char* map = (const unsigned char*)_mapping;
  bool fromMap = map != nullptr && from < map + _mappingSize && from + length > map;
  while (length > 0) {
    int chunk = fromMap && length > kWriteChunk ? kWriteChunk : length;
    const unsigned char* bytes = from;
    if (fromMap) {
      std::memcpy(_writeCopy, from, chunk);
      bytes = _writeCopy;
    }
    if (std::fwrite(bytes, 1, chunk, _file) != (size_t)chunk) {
      _RecordFailure();
      return;
    }
    from += chunk;
    length -= chunk;
  }
}

void c7_FileStrategy::DataCommit(long limit) {
  if (_file == nullptr)
    return;
  if (std::fflush(_file) != 0) {
    _RecordFailure();
    return;
  }
  if (_unsynced) {
    if (!SyncToDisk(_file)) {
      _RecordFailure();
      return;
    }
    _unsynced = false;
  }
  if (limit > 0)
    ResetFileMapping();
}

void c7_FileStrategy::ResetFileMapping() {
  if (_mapping != nullptr) {
    munmap(_mapping, _mappingSize);
    _mapping = nullptr;
    _mappingSize = 0;
    _mapStart = nullptr;
    _dataSize = 0;
  }
  if (_file == nullptr)
    return;
  long size = FileSize();
  // A base outside the file, or more data than positions can count, gets no map.
  if (size <= 0 || _baseOffset < 0 || _baseOffset > size || size - _baseOffset > INT_MAX)
    return;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fileno(_file), 0);
  if (map == MAP_FAILED)
    return;
  _mapping = map;
  _mappingSize = size;
  _mapStart = (const unsigned char*)map + _baseOffset;
  _dataSize = (int)(size - _baseOffset);
}

bool c7_FileStrategy::FreshGeneration() { return false; }
