// QvTcl: the object behind each qv:: command. The dispatcher checks the
// argument count against the command table, takes the binding's lock and runs
// the command body; the helpers turn cursor arguments into views and rows.
#ifndef QVTCL_QVTCL_H
#define QVTCL_QVTCL_H

#include <tcl.h>

#include <vector>

#include "convert.h"
#include "property_cache.h"
#include "qv.h"
#include "tclhelper.h"
#include "workspace.h"

class QvTcl : public Tcl {
 public:
  // Positions in the command table; each selects a body and its argument limits.
  enum {
    kGet = 0,
    kSet = 1,
    kCursor = 2,
    kRow = 3,
    kView = 4,
    kFile = 5,
    kLoop = 6,
    kSelect = 7,
    kChannel = 8,
    kBulk = 9
  };

  // Registers the Tcl command name with Dispatcher and this object as client
  // data. The destructor leaves the Tcl command in place.
  QvTcl(QvWorkspace* workspace, Tcl_Interp* interp, int id, const char* name);
  ~QvTcl();

  QvTcl(const QvTcl&) = delete;
  QvTcl& operator=(const QvTcl&) = delete;

  // Whether this build has a body for the command at table position id.
  static bool HasBody(int id);

  static int Dispatcher(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  int Execute(int objc, Tcl_Obj* const objv[]);

 private:
  // Gives obj the cursor type, as SetCursorFromAny does.
  void makeCursor(Tcl_Obj* obj);
  // The view of the cursor that obj holds (obj becomes a cursor).
  c7_View asView(Tcl_Obj* obj);
  // Makes obj a cursor on row index, in place; returns obj.
  Tcl_Obj* changeIndex(Tcl_Obj* obj, int index);
  // The row obj names. mode 1: an existing row; 2: an insert position;
  // 3: like 2, after growing the view to reach the row. Modes 2 and 3 need a
  // path that names a view, and mode 3 a row below c7_View::kMaxRows. A
  // failed check is recorded in errorCode, changes nothing, and a row
  // reference is still returned.
  c7_RowRef asRowRef(Tcl_Obj* obj, int mode);
  // Stores property/value pairs; a trailing name without a value is ignored.
  int SetValues(const c7_RowRef& row, int count, Tcl_Obj* const* pairs);
  // The property that name stands for in a row about to be added to view,
  // and in column the column of the scratch row that takes its value;
  // columns counts the scratch columns that earlier names of the same row
  // took. Names resolve as if each earlier value had been stored in view
  // already. With building set, the column is added when the name is the
  // first of its property; otherwise the result is null when the scratch
  // row's columns differ from those the names need. repeated, when given,
  // is set when an earlier name of the row has the same property.
  const c7_Property* ScratchProperty(const c7_View& view, Tcl_Obj* name, int& columns,
                                     bool building, int& column, bool* repeated = nullptr);
  // Sets the scratch row to the values of property/value pairs for a row to
  // be added to view (a trailing name without a value is ignored), its
  // columns to exactly their properties. False, with view unchanged, for
  // pairs that store otherwise when stored one by one: a property named
  // twice, or a value that does not convert (which leaves the columns of
  // the values before it).
  bool FillScratch(const c7_View& view, int count, Tcl_Obj* const* pairs);
  // Fails with the usage message of this command.
  int Usage();
  // The subcommand that the second argument names in table. -1, with the
  // failure recorded, for a name not in table, or (with the usage message)
  // for fewer than minArgs arguments to any subcommand but exempt.
  int Subcommand(const char* const* table, int minArgs = 0, int exempt = -1);
  // The item of the tag that starts the path in the third argument, with
  // text left after the tag. Null, failing with "no storage with this name",
  // when no storage has that tag, or with ownRefused set when it is the
  // workspace's own storage.
  QvWorkspace::Item* TagItem(const char*& text, bool ownRefused = false);
  // Fails when obj names the root view of a storage: its single row holds the
  // storage's views and must not be resized, removed or overwritten.
  int CheckChangeable(Tcl_Obj* obj);
  // Fails when the path of obj names no view: what is written there would be
  // stored nowhere.
  int CheckResolved(Tcl_Obj* obj);
  // Fails as CheckChangeable does and, when obj passes, as asRowRef does for
  // mode (1 or 2, which change nothing); returns errorCode.
  int CheckChangeableRow(Tcl_Obj* obj, int mode);
  // Fails unless count more rows keep view within c7_View::kMaxRows.
  int CheckGrowth(const c7_View& view, int count);
  int RunBody();

  int GetCmd();
  // Whether word is "-size" or an abbreviation of it.
  bool MatchSizeOption(Tcl_Obj* word);
  int GetWholeRow(const c7_RowRef& row, const c7_View& view, bool sizeMode);
  int GetValues(const c7_RowRef& row, const c7_View& view, bool sizeMode);
  int SetCmd();
  int RowCmd();
  int CursorCmd();
  int LoopCmd();
  int FileCmd();
  int ViewCmd();
  int SelectCmd();
  int ChannelCmd();
  int BulkCmd();

  int RowCreate();
  int RowAppend();
  int RowDelete();
  int RowInsert();
  int RowReplace();

  int BulkGet();
  int BulkAppend();

  int FileList();
  int FileOpen();
  int FileClose(QvWorkspace::Item* item);
  int FileEnd();
  int FileCommit(QvWorkspace::Item* item, bool rollback);
  // The channel named by the fourth argument when it is open for wanted
  // (TCL_READABLE or TCL_WRITABLE), else null.
  Tcl_Channel FileChannel(int wanted);
  int FileLoad(QvWorkspace::Item* item);
  int FileSave(QvWorkspace::Item* item);
  int FileViews(QvWorkspace::Item* item);
  int FileSpace(QvWorkspace::Item* item);

  // The storage item of the path in the third argument (as TagItem) and the
  // view name after its tag. With whole set, fails with "unrecognized view
  // name" unless there is a name and nothing follows it. Null on failure.
  QvWorkspace::Item* ViewItem(c7_String& name, bool whole);
  int ViewLayout();
  int ViewDefine();
  int ViewDelete();
  int ViewSize();
  int ViewProperties();
  int ViewLocate();
  int ViewRestrict();
  int ViewOpen();
  int ViewNew();

  class CallState;

  int id;
  int objc;
  Tcl_Obj* const* objv;
  c7_String msg;
  QvWorkspace* workspace;
  // The views reached during a call, kept alive until it returns even when an
  // argument loses its cursor representation on the way.
  std::vector<c7_View> held;
  // The property names of earlier calls, resolved.
  QvPropertyCache properties;
  // The values of a row about to be added, so that the row goes in with them
  // at once; it keeps the columns of the last such row for the next one.
  QvRowValues scratch;
};

// Creates, for every command this build has a body for, the QvTcl object named
// "qv::" + its name and lets the workspace adopt it.
void QvCreateCommands(QvWorkspace* workspace, Tcl_Interp* interp);

#endif
