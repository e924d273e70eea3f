// The workspace of one interpreter, its storage items, the process-wide
// generation and shared list, and the big lock.
//
// Temporary rows live in slot 0's storage: view "_" has one row per
// temporary-row number, and row N holds the subview "_" whose row 0 is
// temporary row N. So every temporary row has its own properties and values,
// and its text "._!N._" resolves back to it by the ordinary path rules.
#include "workspace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "path.h"
#include "qv/strategy.h"
#include "qvtcl.h"

namespace {

const int kTempRowsStart = 16;
const char kTempRowsName[] = "_";
const char kTempRowPrefix[] = "._!";
const char kTempRowSuffix[] = "._";

int sGeneration = 0;

Tcl_Mutex sQvMutex;
// How many holds of sQvMutex this thread has: above 0 only in the thread
// that owns it, so nested holds need no other lock.
thread_local int tHeldLevels = 0;

// The items opened with sharing, of all workspaces; null while there is none.
c7_PtrArray* sShared = nullptr;
bool sOrphanHandlerSet = false;

QvWorkspace::Item* f_Shared(int i) { return (QvWorkspace::Item*)sShared->GetAt(i); }

int f_NumShared() { return sShared != nullptr ? sShared->GetSize() : 0; }

int f_FindPtr(const c7_PtrArray& array, const void* p) {
  for (int i = 0; i < array.GetSize(); ++i)
    if (array.GetAt(i) == p)
      return i;
  return -1;
}

void f_AddShared(QvWorkspace::Item* item) {
  if (sShared == nullptr)
    sShared = new c7_PtrArray;
  sShared->Add(item);
}

void f_RemoveShared(QvWorkspace::Item* item) {
  if (sShared == nullptr)
    return;
  int i = f_FindPtr(*sShared, item);
  if (i >= 0)
    sShared->RemoveAt(i);
  if (sShared->GetSize() == 0) {
    delete sShared;
    sShared = nullptr;
  }
}

// At process exit, after every workspace went: closes the shared storages
// that outlived the interpreter that opened them. An exit handler lets no
// exception pass; what cannot be closed stays open until the process ends.
void f_DeleteOrphans(ClientData) {
  try {
    QvLock lock(nullptr);
    for (int i = f_NumShared() - 1; i >= 0; --i) {
      if (i >= f_NumShared())
        continue;
      QvWorkspace::Item* item = f_Shared(i);
      if (item->items == nullptr)
        delete item;
    }
  } catch (...) {
  }
  sOrphanHandlerSet = false;
}

// The temporary-row number of a path text "._!N._", or 0 for other texts.
int f_TempRowNumber(const char* text) {
  size_t prefix = strlen(kTempRowPrefix);
  if (strncmp(text, kTempRowPrefix, prefix) != 0)
    return 0;
  char* end = nullptr;
  long number = strtol(text + prefix, &end, 10);
  if (end == text + prefix || strcmp(end, kTempRowSuffix) != 0 || number <= 0 ||
      number > 0x7FFFFFFF)
    return 0;
  return (int)number;
}

QvPath* f_Path(const c7_PtrArray& paths, int i) { return (QvPath*)paths.GetAt(i); }

// Whether the tag of item is the first length bytes of text.
bool f_HasTag(const QvWorkspace::Item& item, const char* text, int length) {
  return item.name.GetLength() == length && strncmp(item.name, text, length) == 0;
}

}  // namespace

void (*QvWorkspace::Item::closing)(Item& item) = nullptr;

int QvWorkspace::Generation() { return sGeneration; }

// -1 marks a stale path, so the counter wraps around it.
void QvWorkspace::NextGeneration() {
  sGeneration = sGeneration == 0x7FFFFFFF ? 0 : sGeneration + 1;
}

QvWorkspace::Item::Item(const char* name_, const char* fileName_, int mode, c7_PtrArray& items_,
                        int index_, bool share)
    : name(name_), fileName(fileName_), items(nullptr), index(index_), lockRefused(false) {
  NextGeneration();
  if (!fileName.IsEmpty()) {
    c7_Storage onFile(fileName, mode);
    if (!onFile.Strategy().IsValid()) {
      const c7_FileStrategy* file = dynamic_cast<const c7_FileStrategy*>(&onFile.Strategy());
      lockRefused = file != nullptr && file->IsLocked();
      return;
    }
    storage = onFile;
  }
  // What may fail for want of memory comes before the item is entered
  // anywhere, so that a failed construction leaves no pointer to it.
  if (items_.GetSize() <= index)
    items_.SetSize(index + 1);
  if (share)
    f_AddShared(this);
  items = &items_;
  items->SetAt(index, this);
}

// A destructor must not throw. The generation, the slot and the paths come
// first, none of which can fail (Detach survives when it cannot clear a
// view), so no path stays current nor calls back into this item.
QvWorkspace::Item::~Item() {
  NextGeneration();
  if (items != nullptr && index < items->GetSize() && items->GetAt(index) == this)
    items->SetAt(index, nullptr);
  for (int i = 0; i < paths.GetSize(); ++i)
    f_Path(paths, i)->Detach(index > 0);
  if (closing != nullptr)
    closing(*this);
  try {
    f_RemoveShared(this);
    paths.SetSize(0);
  } catch (...) {
  }
}

void QvWorkspace::Item::ForceRefresh() {
  for (int i = 0; i < paths.GetSize(); ++i)
    f_Path(paths, i)->view = c7_View();
  NextGeneration();
}

bool QvWorkspace::Item::IsShared() const {
  return sShared != nullptr && f_FindPtr(*sShared, this) >= 0;
}

QvWorkspace::QvWorkspace(Tcl_Interp* interp, bool safe)
    : _interp(interp), _heldLevels(&QvHeldLevels()), _safe(safe) {
  if (!sOrphanHandlerSet) {
    Tcl_CreateExitHandler(f_DeleteOrphans, nullptr);
    sOrphanHandlerSet = true;
  }
  new Item("", "", 0, _items, 0, false);
  _tempRowFlags.SetBufferClear(kTempRowsStart);
}

QvWorkspace::~QvWorkspace() {
  QvLock lock(_interp);
  try {
    CleanupCommands();
    ReleaseForeignPaths();
    DeleteItems();
  } catch (...) {
  }
  Tcl_SetAssocData(_interp, AssocKey(), nullptr, nullptr);
  Tcl_DeleteAssocData(_interp, AssocKey());
}

// Paths of this workspace may sit in shared items that outlive it; they are
// cut loose so that none of them calls back into this workspace.
void QvWorkspace::ReleaseForeignPaths() {
  for (int i = 0; i < f_NumShared(); ++i) {
    c7_PtrArray& paths = f_Shared(i)->paths;
    for (int j = paths.GetSize() - 1; j >= 0; --j) {
      QvPath* path = f_Path(paths, j);
      if (path->workspace == this) {
        path->Detach(true);
        paths.RemoveAt(j);
      }
    }
  }
}

// Highest slot first; a shared storage stays open for the other
// interpreters and is closed by one of them or at process exit.
void QvWorkspace::DeleteItems() {
  for (int i = _items.GetSize() - 1; i >= 0; --i) {
    Item* item = Nth(i);
    if (item == nullptr)
      continue;
    if (i > 0 && item->IsShared()) {
      item->items = nullptr;
      _items.SetAt(i, nullptr);
    } else {
      delete item;
    }
  }
  _items.SetSize(0);
}

QvWorkspace* QvWorkspace::Of(Tcl_Interp* interp) {
  if (interp == nullptr)
    return nullptr;
  return (QvWorkspace*)Tcl_GetAssocData(interp, AssocKey(), nullptr);
}

QvWorkspace::Item* QvWorkspace::Define(const char* name, const char* fileName, int mode,
                                       bool share, bool* locked) {
  Item* found = Find(name);
  if (found != nullptr)
    return found;
  bool onFile = fileName != nullptr && *fileName != 0;
  if (onFile && _safe)
    return nullptr;
  int slot = 0;
  while (slot < NumItems() && Nth(slot) != nullptr)
    ++slot;
  Item* item = new Item(name, onFile ? fileName : "", mode, _items, slot, share);
  if (item->items == nullptr) {
    if (locked != nullptr)
      *locked = item->lockRefused;
    delete item;
    return nullptr;
  }
  return item;
}

QvWorkspace::Item* QvWorkspace::Find(const char* name) const {
  for (int i = 0; i < NumItems(); ++i) {
    Item* item = Nth(i);
    if (item != nullptr && item->name == name)
      return item;
  }
  return FindShared(name);
}

// A safe interpreter does not see the shared storages that are on a file.
QvWorkspace::Item* QvWorkspace::FindShared(const char* name) const {
  for (int i = 0; i < f_NumShared(); ++i) {
    Item* item = f_Shared(i);
    if (_safe && !item->fileName.IsEmpty())
      continue;
    if (item->name == name)
      return item;
  }
  return nullptr;
}

QvWorkspace::Item* QvWorkspace::Nth(int index) const {
  if (index < 0 || index >= _items.GetSize())
    return nullptr;
  return (Item*)_items.GetAt(index);
}

int QvWorkspace::NumItems() const { return _items.GetSize(); }

void QvWorkspace::DefCmd(QvTcl* cmd) { _commands.Add(cmd); }

void QvWorkspace::CleanupCommands() {
  for (int i = 0; i < _commands.GetSize(); ++i)
    delete (QvTcl*)_commands.GetAt(i);
  _commands.SetSize(0);
}

QvPath* QvWorkspace::AddPath(const char*& text, Tcl_Interp* interp) {
  const char* rest = text;
  c7_String tag = f7_GetToken(rest);
  Item* item = Find(tag);
  if (item != nullptr) {
    // Only a path of this workspace is handed out again: the paths of a
    // shared storage's other workspaces live in other interpreters, perhaps
    // in other threads, and go with them.
    for (int i = 0; i < item->paths.GetSize(); ++i) {
      QvPath* path = f_Path(item->paths, i);
      if (path->workspace == this && path->IsCurrent() &&
          path->text.CompareNoCase(text) == 0) {
        path->Refs(1);
        text += strlen(text);
        return path;
      }
    }
  } else {
    item = Nth(0);
    text = "";
    if (item == nullptr)
      return QvPath::NewDetached(text);
  }
  QvPath* path = new QvPath(*this, text, interp);
  try {
    item->paths.Add(path);
  } catch (...) {
    path->Refs(-1);
    throw;
  }
  return path;
}

// The item whose path list holds path: normally the one its tag names, else
// found by looking through every list this workspace can reach. Allocates
// nothing, so that a dying path is always taken off its list.
QvWorkspace::Item* QvWorkspace::ItemOfPath(const QvPath& path) const {
  const char* text = path.text;
  int tagLength = 0;
  while (f7_IsTokenChar((unsigned char)text[tagLength]))
    ++tagLength;
  Item* byTag = nullptr;
  for (int i = 0; i < NumItems() && byTag == nullptr; ++i)
    if (Nth(i) != nullptr && f_HasTag(*Nth(i), text, tagLength))
      byTag = Nth(i);
  for (int i = 0; i < f_NumShared() && byTag == nullptr; ++i)
    if (f_HasTag(*f_Shared(i), text, tagLength))
      byTag = f_Shared(i);
  if (byTag != nullptr && f_FindPtr(byTag->paths, &path) >= 0)
    return byTag;
  for (int i = 0; i < NumItems(); ++i)
    if (Nth(i) != nullptr && f_FindPtr(Nth(i)->paths, &path) >= 0)
      return Nth(i);
  for (int i = 0; i < f_NumShared(); ++i)
    if (f_FindPtr(f_Shared(i)->paths, &path) >= 0)
      return f_Shared(i);
  return nullptr;
}

void QvWorkspace::ForgetPath(const QvPath* path) {
  Item* item = ItemOfPath(*path);
  if (item == nullptr)
    return;
  item->paths.RemoveAt(f_FindPtr(item->paths, path));
  if (item == Nth(0))
    FreeTempRow(*path);
}

// A temporary row is freed, and its values dropped, when the last path of its
// text goes.
void QvWorkspace::FreeTempRow(const QvPath& path) {
  int number = f_TempRowNumber(path.text);
  if (number <= 0 || number >= _tempRowFlags.Size())
    return;
  const c7_PtrArray& paths = Nth(0)->paths;
  for (int i = 0; i < paths.GetSize(); ++i)
    if (f_Path(paths, i)->text == path.text)
      return;
  ((unsigned char*)_tempRowFlags.Contents())[number] = 0;
  c7_View rows = TempRows();
  rows.RemoveAt(number);
  rows.InsertAt(number, c7_Row());
}

void QvWorkspace::Invalidate(const QvPath& path) {
  c7_String prefix = path.text + "!";
  int length = prefix.GetLength();
  const char* text = path.text;
  Item* item = Find(f7_GetToken(text));
  if (item == nullptr)
    return;
  for (int i = 0; i < item->paths.GetSize(); ++i) {
    QvPath* other = f_Path(item->paths, i);
    if (strncmp(other->text, prefix, length) == 0)
      other->resolvedGeneration = -1;
  }
}

// The view of temporary rows in slot 0, with its subview column and one row
// per flag.
c7_View QvWorkspace::TempRows() const {
  c7_View rows = Nth(0)->storage.View(kTempRowsName);
  rows.AddProperty(c7_ViewProp(kTempRowsName));
  if (rows.GetSize() < _tempRowFlags.Size())
    rows.SetSize(_tempRowFlags.Size());
  return rows;
}

void QvWorkspace::AllocTempRow(c7_String& text) {
  int size = _tempRowFlags.Size();
  int number = 1;
  while (number < size && _tempRowFlags.Contents()[number] != 0)
    ++number;
  if (number >= size) {
    // Each temporary row is a row of TempRows(), which may not grow past
    // c7_View::kMaxRows.
    if (number >= c7_View::kMaxRows)
      throw std::bad_alloc();
    int grownSize = number < c7_View::kMaxRows / 2 ? 2 * number + 1 : c7_View::kMaxRows;
    c7_Bytes grown;
    unsigned char* flags = grown.SetBufferClear(grownSize);
    memcpy(flags, _tempRowFlags.Contents(), size);
    _tempRowFlags.Swap(grown);
  }
  c7_View rows = TempRows();
  rows.RemoveAt(number);
  rows.InsertAt(number, c7_Row());
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%s%d%s", kTempRowPrefix, number, kTempRowSuffix);
  text = buffer;
  // Taken only once nothing can fail any more.
  ((unsigned char*)_tempRowFlags.Contents())[number] = 1;
}

int& QvHeldLevels() { return tHeldLevels; }

void EnterMutex(int& levels) {
  if (levels == 0)
    Tcl_MutexLock(&sQvMutex);
  ++levels;
}

void LeaveMutex(int& levels) {
  if (levels > 0 && --levels == 0)
    Tcl_MutexUnlock(&sQvMutex);
}

void EnterMutex(Tcl_Interp*) { EnterMutex(tHeldLevels); }

void LeaveMutex() { LeaveMutex(tHeldLevels); }

int Qv_EvalObj(Tcl_Interp* interp, Tcl_Obj* script, int& held) {
  // The script runs with the lock let go entirely, however deeply this
  // thread holds it, so other threads can work meanwhile.
  int levels = held;
  if (levels > 0) {
    held = 0;
    Tcl_MutexUnlock(&sQvMutex);
  }
  int code = Tcl_EvalObjEx(interp, script, 0);
  if (levels > 0) {
    Tcl_MutexLock(&sQvMutex);
    held = levels;
  }
  return code;
}

int Qv_EvalObj(Tcl_Interp* interp, Tcl_Obj* script) {
  return Qv_EvalObj(interp, script, tHeldLevels);
}
