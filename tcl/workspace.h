// The workspace of one interpreter: its open storages by tag (slot 0 is its
// own in-memory storage), the paths that point into them, its temporary rows
// and its command objects; plus the lock that serialises all engine work done
// for Tcl, re-entrant for the interpreter (and thread) that holds it.
#ifndef QVTCL_WORKSPACE_H
#define QVTCL_WORKSPACE_H

#include <tcl.h>

#include "qv.h"
#include "qv/storage.h"

class QvPath;
class QvTcl;

class QvWorkspace {
 public:
  // One open storage.
  class Item {
   public:
    // Opens the storage on fileName in mode ("" for one in memory) and, when
    // that worked, enters the item in slot index of items and, with share
    // set, in the process-wide shared list. A file that cannot be opened
    // leaves the item entered nowhere: the caller deletes it.
    Item(const char* name, const char* fileName, int mode, c7_PtrArray& items, int index,
         bool share);
    // Detaches every path into this storage, frees the slot, leaves the
    // shared list and releases the storage (which commits when auto-commit
    // is on and this was its last handle).
    ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    // Empties the view of every path into this storage and starts a new
    // generation; used before commit, rollback and load.
    void ForceRefresh();
    // Whether the storage was opened with sharing.
    bool IsShared() const;

    // When set, called with each item as it closes, before its storage is
    // released, so that what holds the storage outside the workspace (a blob
    // channel) lets go of it first. It must not throw.
    static void (*closing)(Item& item);

    c7_String name;
    c7_String fileName;
    c7_Storage storage;
    // The QvPath objects pointing into this storage; not owned.
    c7_PtrArray paths;
    // The item array of the owning workspace; null once that workspace died
    // and left this shared item to the other interpreters.
    c7_PtrArray* items;
    int index;
    // The file could not be opened because another open holds it locked.
    bool lockRefused;
  };

  // The workspace and its slot 0. With safe set, the interpreter may use
  // in-memory storages only.
  QvWorkspace(Tcl_Interp* interp, bool safe = false);
  // Deletes the command objects and the items (highest slot first); shared
  // items that other interpreters may use are handed over to them.
  ~QvWorkspace();
  QvWorkspace(const QvWorkspace&) = delete;
  QvWorkspace& operator=(const QvWorkspace&) = delete;

  // The workspace of interp, or null when the package is not loaded there.
  static QvWorkspace* Of(Tcl_Interp* interp);
  // The associated-data key under which an interpreter keeps its workspace.
  static const char* AssocKey() { return "qvtcl"; }

  // The item of tag name, opened when there is none: null when the file
  // could not be opened, or when a safe workspace is asked for a file. An
  // existing item is returned unchanged, whatever the other arguments say.
  // When locked is given it says whether another open's lock refused the
  // file.
  Item* Define(const char* name, const char* fileName, int mode, bool share,
               bool* locked = nullptr);
  // The item with exactly this tag among this workspace's slots, then among
  // the shared items of all workspaces; null when none.
  Item* Find(const char* name) const;
  // Slot access; a slot may be null.
  Item* Nth(int index) const;
  int NumItems() const;

  // Adopts a command object; the workspace deletes it.
  void DefCmd(QvTcl* cmd);
  // Deletes every command object.
  void CleanupCommands();

  // A path for text with one reference for the caller, reusing a live one of
  // the same text (ignoring case); text is advanced past what the path names.
  // An unknown tag gives a new temporary row.
  QvPath* AddPath(const char*& text, Tcl_Interp* interp);
  // Called by a dying path. A temporary row is freed with its last path.
  void ForgetPath(const QvPath* path);
  // Marks as stale every path below path (texts starting with its text and
  // "!"), after rows of its view were inserted or removed.
  void Invalidate(const QvPath& path);
  // Allocates a temporary row, empty, and sets text to its path text
  // ("._!3._" for row 3).
  void AllocTempRow(c7_String& text);

  Tcl_Interp* Interp() const { return _interp; }
  // The count of the lock's holds of the thread that the interpreter lives
  // in, found once when the workspace was made.
  int& HeldLevels() const { return *_heldLevels; }
  // A safe workspace refuses file names: in-memory storages only.
  bool IsSafe() const { return _safe; }
  void SetSafe() { _safe = true; }

  // The process-wide generation: it moves on whenever the set of open
  // storages changes or a storage's contents are replaced, and so makes every
  // path resolved before stale.
  static int Generation();
  static void NextGeneration();

 private:
  c7_PtrArray _items;
  c7_Bytes _tempRowFlags;
  c7_PtrArray _commands;
  Tcl_Interp* _interp;
  int* _heldLevels;
  bool _safe;

  Item* FindShared(const char* name) const;
  Item* ItemOfPath(const QvPath& path) const;
  void FreeTempRow(const QvPath& path);
  c7_View TempRows() const;
  void ReleaseForeignPaths();
  void DeleteItems();
};

// The count of the calling thread's holds of the big lock.
int& QvHeldLevels();
// Takes the big lock for interp; nested calls in the thread that holds it
// (an interpreter lives in one thread) only count.
void EnterMutex(Tcl_Interp* interp);
void LeaveMutex();
// The same with levels, the count of the calling thread as QvHeldLevels
// gives it, so that the thread's data is not looked up at each call.
void EnterMutex(int& levels);
void LeaveMutex(int& levels);
// Evaluates script with the lock let go while it runs, so other
// interpreters may use the engine meanwhile; returns the evaluation's code.
int Qv_EvalObj(Tcl_Interp* interp, Tcl_Obj* script);
// The same with the calling thread's count.
int Qv_EvalObj(Tcl_Interp* interp, Tcl_Obj* script, int& levels);

// Holds the lock for interp for its lifetime.
class QvLock {
 public:
  explicit QvLock(Tcl_Interp*) : _levels(&QvHeldLevels()) { EnterMutex(*_levels); }
  // For a command of workspace, running in the thread of its interpreter.
  explicit QvLock(const QvWorkspace& workspace) : _levels(&workspace.HeldLevels()) {
    EnterMutex(*_levels);
  }
  ~QvLock() { LeaveMutex(*_levels); }
  QvLock(const QvLock&) = delete;
  QvLock& operator=(const QvLock&) = delete;

 private:
  int* _levels;
};

#endif
