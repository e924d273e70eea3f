// qvtool info: where the datafile lies in the file, its layout and byte
// order, its views with their row counts, and how its bytes are used.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"

namespace qvtool {

namespace {

struct SpaceUse {
  bool known = false;
  long used = 0;
  long freeBytes = 0;
  int freeAreas = 0;
};

bool IsLittleEndian() {
  const unsigned short probe = 1;
  return *(const unsigned char*)&probe == 1;
}

// The free-space map is kept only by a read-write storage, so a second
// storage reads the file in that mode through a stream opened for reading
// only: it is never committed, and any write it tried would fail. The first
// storage's shared lock keeps writers away meanwhile. The header (8 bytes)
// and the trailer (16 bytes) of the current layout count as in use.
SpaceUse MeasureSpace(const std::string& path, long datafileSize, bool old) {
  const long first = old ? 0 : 8;
  const long limit = old ? datafileSize : datafileSize - 16;
  SpaceUse use;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return use;
  {
    c7_FileStrategy strategy(file);
    c7_Storage storage(strategy, false, 1);
    storage.AutoCommit(false);
    c7_DWordArray entries;
    if (!storage.IsDamaged() && storage.FreeSpaceMap(entries) && entries.GetSize() >= 2 &&
        !storage.IsDamaged()) {
      // 0, then (start, end) of each free range, then the open end, from
      // where on everything is free.
      int last = entries.GetSize() - 1;
      use.known = true;
      for (int i = 1; i <= last; i += 2) {
        long start = std::max<long>(entries.GetAt(i), first);
        long end = std::min<long>(i < last ? entries.GetAt(i + 1) : limit, limit);
        if (end > start) {
          use.freeBytes += end - start;
          ++use.freeAreas;
        }
      }
      use.used = datafileSize - use.freeBytes;
    }
  }
  std::fclose(file);
  return use;
}

// Where the datafile's data ends as its marks say, relative to the file; -1
// when the marks at the end of the file lead to no datafile.
long MarkedEnd(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return -1;
  long end;
  {
    c7_FileStrategy strategy(file);
    end = strategy.EndOfData(-1);
  }
  std::fclose(file);
  return end;
}

}  // namespace

int RunInfo(const Args& args) {
  Parsed parsed;
  if (!ParseArgs(args, {}, {}, parsed))
    return UsageError("info", parsed.error);
  if (parsed.help) {
    std::fputs(HelpText("info"), stdout);
    return kExitOk;
  }
  if (parsed.operands.size() != 1)
    return UsageError("info", "expects one FILE");
  Datafile file(parsed.operands[0]);
  if (file.Status() != OpenStatus::kOk && file.Status() != OpenStatus::kDamaged)
    return OpenError(file);
  c7_Storage& storage = *file.Storage();
  c7_Strategy& strategy = storage.Strategy();

  long base = strategy.BaseOffset();
  bool old = strategy.RootLen() < 0;
  long end = old ? file.FileSize() : MarkedEnd(file.Path());
  if (end < base)
    end = file.FileSize();
  bool little = IsLittleEndian() != strategy.BytesFlipped();

  std::printf("file: %s\n", file.Path().c_str());
  std::printf("file size: %ld bytes\n", file.FileSize());
  if (base > 0)
    std::printf("datafile: at byte %ld, after %ld other bytes\n", base, base);
  else
    std::printf("datafile: at byte 0\n");
  std::printf("datafile size: %ld bytes\n", end - base);
  if (end < file.FileSize())
    std::printf("after the datafile: %ld bytes\n", file.FileSize() - end);
  std::printf("layout: %s\n", old ? "old" : "current");
  std::printf("byte order: %s-endian (%s)\n", little ? "little" : "big",
              strategy.BytesFlipped() ? "not this machine's" : "this machine's");
  if (file.IsDamaged()) {
    std::printf("damaged: yes\n");
    std::fflush(stdout);
    return Fail(kExitDamaged, file.Path() + ": " + StatusMessage(OpenStatus::kDamaged));
  }

  SpaceUse space = MeasureSpace(file.Path(), end - base, old);
  if (space.known) {
    std::printf("bytes in use: %ld\n", space.used);
    std::printf("bytes free: %ld in %d area%s\n", space.freeBytes, space.freeAreas,
                space.freeAreas == 1 ? "" : "s");
  } else {
    std::printf("bytes in use: unknown\n");
  }
  std::printf("structure: %s\n", storage.Description());
  std::vector<std::string> names = file.ViewNames();
  std::printf("views: %zu\n", names.size());
  for (const std::string& name : names) {
    c7_View view = file.TopView(name);
    const char* description = storage.Description(name.c_str());
    std::printf("view %s: %d row%s [%s]\n", name.c_str(), view.GetSize(),
                view.GetSize() == 1 ? "" : "s", description != nullptr ? description : "");
  }
  if (file.IsDamaged()) {
    std::fflush(stdout);
    return Fail(kExitDamaged, file.Path() + ": damage found while reading the views");
  }
  return kExitOk;
}

}  // namespace qvtool
