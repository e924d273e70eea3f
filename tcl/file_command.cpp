// qv::file: opens datafiles under a tag and lists them, commits, rolls back
// and closes storages, serialises them to and from Tcl channels, sets their
// commits aside into another storage, and reports their top-level views and
// free space. A safe interpreter may not name files.
// A file that another storage holds in a conflicting mode (see
// c7_FileStrategy) is refused with a message of its own.
#include <cstring>

#include "path.h"
#include "qvtcl.h"
#include "tcl_stream.h"
#include "workspace.h"

namespace {

const char* const kFileOptions[] = {"open", "end",   "close", "commit",     "rollback", "load",
                                    "save", "views", "aside", "autocommit", "space",    nullptr};
enum {
  kFileOpen,
  kFileEnd,
  kFileClose,
  kFileCommit,
  kFileRollback,
  kFileLoad,
  kFileSave,
  kFileViews,
  kFileAside,
  kFileAutoCommit,
  kFileSpace
};

const char* const kOpenOptions[] = {"-readonly", "-extend", "-nocommit", "-shared", nullptr};
enum { kOpenReadOnly, kOpenExtend, kOpenNoCommit, kOpenShared };

const char kSafeRefusal[] = "file access is not allowed in a safe interpreter";
const char kOpenFailed[] = "file open failed";
const char kOpenLocked[] = "file open failed: file is locked by another storage";

// A file name in the system encoding, for the C library.
class ExternalName {
 public:
  explicit ExternalName(const char* name) {
    Tcl_UtfToExternalDString(nullptr, name, -1, &_text);
  }
  ~ExternalName() { Tcl_DStringFree(&_text); }
  ExternalName(const ExternalName&) = delete;
  ExternalName& operator=(const ExternalName&) = delete;

  const char* Text() { return Tcl_DStringValue(&_text); }

 private:
  Tcl_DString _text;
};

// Sets the commits of item aside into the storage that the first token of
// asideText names; answers the message of a failure, or null. The storage's
// root is replaced by one loaded with the differences applied: every path
// into either storage is resolved anew on its next use, so that none goes
// on reading the old root. The workspace's own storage (slot 0) holds its
// temporary rows and is no storage to set aside into.
const char* SetAside(QvWorkspace& workspace, QvWorkspace::Item& item, const char* asideText) {
  QvWorkspace::Item* aside = workspace.Find(f7_GetToken(asideText));
  if (aside == nullptr || aside == workspace.Nth(0))
    return "no storage with this name";
  item.ForceRefresh();
  aside->ForceRefresh();
  bool attached = item.storage.SetAside(aside->storage);
  item.ForceRefresh();
  return attached ? nullptr : "qv::file aside: cannot set this storage aside";
}

}  // namespace

int QvTcl::FileCmd() {
  int option = Subcommand(kFileOptions, 3, kFileOpen);
  if (option < 0)
    return errorCode;
  if (option == kFileOpen)
    return objc == 2 ? FileList() : FileOpen();
  if (option == kFileEnd)
    return FileEnd();

  const char* text = nullptr;
  QvWorkspace::Item* item = TagItem(text, option == kFileClose);
  if (item == nullptr)
    return errorCode;
  tcl_SetObjResult(objv[2]);
  switch (option) {
    case kFileClose:
      return FileClose(item);
    case kFileCommit:
    case kFileRollback:
      return FileCommit(item, option == kFileRollback);
    case kFileLoad:
      return FileLoad(item);
    case kFileSave:
      return FileSave(item);
    case kFileViews:
      return FileViews(item);
    case kFileAside:
      if (objc != 4)
        return Fail("qv::file aside: needs 2 storage args");
      if (const char* message = SetAside(*workspace, *item, Tcl_GetString(objv[3])))
        return Fail(message);
      return errorCode;
    case kFileAutoCommit:
      if (objc != 3)
        return Fail("qv::file autocommit: too many args");
      item->storage.AutoCommit(true);
      return errorCode;
    default:
      return FileSpace(item);
  }
}

int QvTcl::FileList() {
  Tcl_Obj* result = Tcl_NewObj();
  tcl_SetObjResult(result);
  for (int i = 1; i < workspace->NumItems(); ++i) {
    QvWorkspace::Item* item = workspace->Nth(i);
    if (item == nullptr)
      continue;
    tcl_ListObjAppendElement(result, tcl_NewStringObj(item->name));
    tcl_ListObjAppendElement(result, tcl_NewStringObj(item->fileName));
  }
  return errorCode;
}

int QvTcl::FileOpen() {
  const char* tag = Tcl_GetString(objv[2]);
  const char* rest = tag;
  c7_String token = f7_GetToken(rest);
  if (workspace->Find(token) != nullptr)
    return Fail("file already open");
  if (*rest != 0 || token != tag)
    return Fail("storage tag must be a single name");

  int mode = 1;
  bool autoCommit = true;
  bool shared = false;
  for (; objc > 2 && Tcl_GetString(objv[objc - 1])[0] == '-'; --objc) {
    switch (tcl_GetIndexFromObj(objv[objc - 1], kOpenOptions)) {
      case kOpenReadOnly:
        mode = 0;
        break;
      case kOpenExtend:
        mode = 2;
        break;
      case kOpenNoCommit:
        autoCommit = false;
        break;
      case kOpenShared:
        shared = true;
        break;
      default:
        return errorCode;
    }
  }
  const char* fileName = objc >= 4 ? Tcl_GetString(objv[3]) : "";
  if (*fileName != 0 && workspace->IsSafe())
    return Fail(kSafeRefusal);
  ExternalName external(fileName);
  bool locked = false;
  QvWorkspace::Item* item = workspace->Define(tag, external.Text(), mode, shared, &locked);
  if (item == nullptr)
    return Fail(locked ? kOpenLocked : kOpenFailed);
  if (item->storage.IsDamaged()) {
    delete item;
    return Fail(kOpenFailed);
  }
  if (*external.Text() != 0 && mode != 0 && autoCommit)
    item->storage.AutoCommit(true);
  return tcl_SetObjResult(objv[2]);
}

// The commit that releasing the storage would make runs here, so that its
// failure can be reported; the storage is closed either way. A shared
// storage that other interpreters still use commits when the last lets go.
// Auto-commit stays on: a storage that another storage still holds (one it
// sets its commits aside into) goes on taking changes after the close, and
// commits them when the last holder lets go.
int QvTcl::FileClose(QvWorkspace::Item* item) {
  bool failed = false;
  if (!item->IsShared() && item->storage.Strategy().IsValid() && item->storage.AutoCommit(false)) {
    item->ForceRefresh();
    failed = !item->storage.Commit();
    item->storage.AutoCommit(true);
  }
  delete item;
  if (failed)
    return Fail("I/O error during commit");
  return errorCode;
}

int QvTcl::FileEnd() {
  if (workspace->IsSafe())
    return Fail(kSafeRefusal);
  ExternalName fileName(Tcl_GetString(objv[2]));
  c7_FileStrategy strategy;
  if (!strategy.DataOpen(fileName.Text(), 0) || !strategy.IsValid())
    return Fail(strategy.IsLocked() ? kOpenLocked : "no such file");
  long end = strategy.EndOfData(-1);
  if (end < 0)
    return Fail("not a Tabrel datafile");
  Tcl_SetObjResult(interp, Tcl_NewLongObj(end));
  return TCL_OK;
}

int QvTcl::FileCommit(QvWorkspace::Item* item, bool rollback) {
  if (!item->storage.Strategy().IsValid())
    return Fail(rollback ? "cannot rollback temporary dataset" : "cannot commit temporary dataset");
  bool full = objc > 3 && strcmp(Tcl_GetString(objv[3]), "-full") == 0;
  item->ForceRefresh();
  if (rollback)
    item->storage.Rollback(full);
  else if (!item->storage.Commit(full))
    return Fail("I/O error during commit");
  return errorCode;
}

Tcl_Channel QvTcl::FileChannel(int wanted) {
  if (objc < 4)
    return nullptr;
  int channelMode = 0;
  Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(objv[3]), &channelMode);
  if (channel == nullptr || (channelMode & wanted) == 0)
    return nullptr;
  return channel;
}

int QvTcl::FileLoad(QvWorkspace::Item* item) {
  Tcl_Channel channel = FileChannel(TCL_READABLE);
  if (channel == nullptr)
    return Fail("load from channel failed");
  if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK)
    return Fail();
  item->ForceRefresh();
  c7_TclStream stream(channel);
  if (!item->storage.LoadFrom(stream))
    return Fail("load error");
  return errorCode;
}

int QvTcl::FileSave(QvWorkspace::Item* item) {
  Tcl_Channel channel = FileChannel(TCL_WRITABLE);
  if (channel == nullptr)
    return Fail("save to channel failed");
  if (Tcl_SetChannelOption(interp, channel, "-translation", "binary") != TCL_OK)
    return Fail();
  c7_TclStream stream(channel);
  bool written = item->storage.SaveTo(stream);
  if (!stream.Flush() || !written)
    return Fail("I/O error during save");
  return errorCode;
}

int QvTcl::FileViews(QvWorkspace::Item* item) {
  Tcl_Obj* result = Tcl_NewObj();
  tcl_SetObjResult(result);
  for (int i = 0; i < item->storage.NumProperties(); ++i)
    tcl_ListObjAppendElement(result, tcl_NewStringObj(item->storage.NthProperty(i).Name()));
  return errorCode;
}

int QvTcl::FileSpace(QvWorkspace::Item* item) {
  c7_DWordArray entries;
  if (!item->storage.FreeSpaceMap(entries))
    return Fail("storage is not persistent");
  Tcl_Obj* result = Tcl_NewObj();
  tcl_SetObjResult(result);
  for (int i = 0; i < entries.GetSize(); ++i)
    tcl_ListObjAppendElement(result, Tcl_NewLongObj(entries.GetAt(i)));
  return errorCode;
}
