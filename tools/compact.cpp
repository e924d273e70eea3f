// qvtool compact: saves a fresh copy of a datafile, without free space,
// through the stream save, and reads the copy back to compare it with the
// original, every view, row and value, before it takes the output's name.
// The original is opened read-only and never written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "progress.h"

namespace qvtool {

namespace {

// False, with where set, at the first difference between a and b.
bool SameView(const c7_View& a, const c7_View& b, const std::string& path, std::string& where,
              Progress* progress) {
  if (a.NumProperties() != b.NumProperties()) {
    where = "view " + path + ": the properties differ";
    return false;
  }
  for (int col = 0; col < a.NumProperties(); ++col) {
    const c7_Property& pa = a.NthProperty(col);
    const c7_Property& pb = b.NthProperty(col);
    if (pa.Type() != pb.Type() || std::strcmp(pa.Name(), pb.Name()) != 0) {
      where = "view " + path + ": property " + pa.Name() + " differs";
      return false;
    }
  }
  if (a.GetSize() != b.GetSize()) {
    where = "view " + path + ": " + std::to_string(a.GetSize()) + " rows became " +
            std::to_string(b.GetSize());
    return false;
  }
  for (int row = 0; row < a.GetSize(); ++row) {
    if (progress != nullptr)
      progress->At(path, row, a.GetSize());
    for (int col = 0; col < a.NumProperties(); ++col) {
      const char* name = a.NthProperty(col).Name();
      if (a.NthProperty(col).Type() == 'V') {
        if (!SameView(SubviewAt(a, row, col), SubviewAt(b, row, col),
                      SubviewPath(path, row, name), where, nullptr))
          return false;
      } else if (BytesAt(a, row, col) != BytesAt(b, row, col)) {
        where = "view " + path + ", property " + name + ", row " + std::to_string(row) +
                ": the values differ";
        return false;
      }
    }
  }
  return true;
}

// Compares what the two files hold; false with where set when they differ.
bool SameContents(const Datafile& original, const Datafile& copy, std::string& where) {
  std::string before = original.Storage()->Description();
  std::string after = copy.Storage()->Description();
  if (before != after) {
    where = "the structure differs: " + after;
    return false;
  }
  Progress progress("verifying", original.FileSize());
  for (const std::string& name : original.ViewNames())
    if (!SameView(original.TopView(name), copy.TopView(name), name, where, &progress))
      return false;
  if (copy.IsDamaged()) {
    where = "the copy is damaged";
    return false;
  }
  return true;
}

// Writes storage to a new file at path; false with why set on failure.
bool SaveCopy(c7_Storage& storage, const std::string& path, mode_t mode, std::string& why) {
  FILE* out = std::fopen(path.c_str(), "wbx");
  if (out == nullptr) {
    why = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fileno(out), mode & 0666);
  bool saved;
  {
    c7_FileStream stream(out, false);
    saved = storage.SaveTo(stream);
  }
  bool flushed = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
  bool closed = std::fclose(out) == 0;
  if (!saved || !flushed || !closed) {
    why = "cannot write " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace

int RunCompact(const Args& args) {
  Parsed parsed;
  if (!ParseArgs(args, {"--force"}, {}, parsed))
    return UsageError("compact", parsed.error);
  if (parsed.help) {
    std::fputs(HelpText("compact"), stdout);
    return kExitOk;
  }
  if (parsed.operands.size() != 2)
    return UsageError("compact", "expects FILE and OUT");
  const std::string& outPath = parsed.operands[1];
  bool force = parsed.Has("--force");

  Datafile original(parsed.operands[0]);
  if (original.Status() != OpenStatus::kOk)
    return OpenError(original);
  struct stat inInfo, outInfo;
  if (stat(original.Path().c_str(), &inInfo) != 0)
    return Fail(kExitCannotOpen, original.Path() + ": " + std::strerror(errno));
  if (stat(outPath.c_str(), &outInfo) == 0) {
    if (outInfo.st_dev == inInfo.st_dev && outInfo.st_ino == inInfo.st_ino)
      return UsageError("compact", "OUT is FILE itself: " + outPath);
    if (!force)
      return Fail(kExitCannotWrite, outPath + ": file exists (--force replaces it)");
    if (!S_ISREG(outInfo.st_mode))
      return Fail(kExitCannotWrite, outPath + ": not a regular file");
  }

  // The copy takes a name of its own until it has been verified.
  std::string temporary = outPath + ".qvtool-" + std::to_string(getpid());
  std::string why;
  if (!SaveCopy(*original.Storage(), temporary, inInfo.st_mode, why)) {
    std::remove(temporary.c_str());
    return Fail(kExitCannotWrite, why);
  }
  if (original.IsDamaged()) {
    std::remove(temporary.c_str());
    return Fail(kExitDamaged, original.Path() + ": damage found while saving; run qvtool check");
  }
  long copySize = 0;
  {
    Datafile copy(temporary);
    copySize = copy.FileSize();
    if (copy.Status() != OpenStatus::kOk) {
      std::remove(temporary.c_str());
      return Fail(kExitDamaged, "verify failed: the copy does not open: " +
                                    std::string(StatusMessage(copy.Status())));
    }
    if (!SameContents(original, copy, why)) {
      std::remove(temporary.c_str());
      return Fail(kExitDamaged, "verify failed: " + why);
    }
  }

  // Without --force an output that appeared meanwhile is still kept.
  // A file system without hard links gets a plain rename.
  bool placed = !force && link(temporary.c_str(), outPath.c_str()) == 0;
  int error = errno;
  if (placed) {
    std::remove(temporary.c_str());
  } else if (force || error != EEXIST) {
    placed = std::rename(temporary.c_str(), outPath.c_str()) == 0;
    error = errno;
  }
  if (!placed)
    std::remove(temporary.c_str());
  if (!placed)
    return Fail(kExitCannotWrite, outPath + ": " + std::strerror(error));
  std::printf("%s: %ld bytes, copied to %s: %ld bytes, verified\n", original.Path().c_str(),
              original.FileSize(), outPath.c_str(), copySize);
  return kExitOk;
}

}  // namespace qvtool
