// c7_FileStrategy: a datafile in a C library file, read through a read-only
// shared map of the whole file where the system allows it.
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qv/strategy.h"

namespace {

// The file is unbuffered: every read and write goes to the system at once.
// Writes arrive in large pieces already, and a buffered stream would read a
// whole block on every seek to a position that is not block-aligned.
FILE* OpenCloseOnExec(const char* name, const char* how) {
  FILE* f = std::fopen(name, how);
  if (f != nullptr) {
    fcntl(fileno(f), F_SETFD, FD_CLOEXEC);
    std::setvbuf(f, nullptr, _IONBF, 0);
  }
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
    : _file(file), _cleanup(nullptr), _mapping(nullptr), _mappingSize(0), _unsynced(false) {
  ResetFileMapping();
}

c7_FileStrategy::~c7_FileStrategy() {
  _file = nullptr;
  ResetFileMapping();
  if (_cleanup != nullptr)
    std::fclose(_cleanup);
}

bool c7_FileStrategy::IsValid() const { return _file != nullptr; }

bool c7_FileStrategy::DataOpen(const char* name, int mode) {
  if (_cleanup != nullptr) {
    _file = nullptr;
    ResetFileMapping();
    std::fclose(_cleanup);
    _cleanup = nullptr;
  }
  FILE* f = OpenCloseOnExec(name, mode > 0 ? "r+b" : "rb");
  bool existed = f != nullptr;
  // Only a missing file is created: "w+b" would empty an existing one.
  if (f == nullptr && mode > 0 && errno == ENOENT)
    f = OpenCloseOnExec(name, "w+b");
  if (f == nullptr)
    return false;
  _file = f;
  _cleanup = f;
  ResetFileMapping();
  return existed;
}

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
