// QvView: a view wrapped in a Tcl command of its own. The command answers
// subcommands on plain row numbers ("$v get 3 name", "$v insert end name x")
// and works on any view, stored, derived or custom, with or without a path.
// The object holds its view (a counted handle) until its command is deleted.
#ifndef QVTCL_OBJVIEW_H
#define QVTCL_OBJVIEW_H

#include <tcl.h>

#include "qv.h"
#include "tclhelper.h"

class QvWorkspace;

class QvView : public Tcl {
 public:
  // An object on a new empty view, or on view. Both register the command:
  // named name, or "view" followed by a number when name is null or empty.
  QvView(Tcl_Interp* interp, const char* name);
  QvView(Tcl_Interp* interp, const c7_View& view, const char* name);
  QvView(const QvView&) = delete;
  QvView& operator=(const QvView&) = delete;
  friend struct QvViewTable;
  friend struct QvDeriveTable;

  // The name the command was registered under.
  c7_String CmdName() const { return cmdName; }

  // The view of the object view command called name in interp; an empty
  // view when no such command is an object view.
  static c7_View View(Tcl_Interp* interp, Tcl_Obj* name);

  static int Dispatcher(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  // Runs when Tcl deletes the command: the object goes once no call of it
  // is running any more.
  static void DeleteProc(ClientData data);

 private:
  // An object on view whose rows belong to what anchor's rows belong to: a
  // view derived from another object's view fails, as that one does, once
  // its storage let go of the rows.
  QvView(Tcl_Interp* interp, const c7_View& view, const c7_View& anchor);
  ~QvView();

  QvView* Register(const char* name);
  static void FreeProc(char* data);
  int Execute(int objc, Tcl_Obj* const objv[]);
  int RunSubcommand(int index);
  // Fails with the usage text of row index of table, after the words of
  // prefix ("" or "view ").
  int Usage(const char* prefix, const char* usage);
  // A new object (automatic name) on view, anchored as this one; its name
  // becomes the result.
  int NewObject(const c7_View& view, bool ownAnchor = false);

  // The row number obj gives in view; "end" is the last row, or one past it
  // with mayExceed set. -1, with the failure recorded, for a bad number.
  int asIndex(const c7_View& view, Tcl_Obj* obj, bool mayExceed);
  // Stores count words of prop/value pairs into row, resolving the names
  // against in; an odd count fails.
  int SetValues(const c7_RowRef& row, int count, Tcl_Obj* const* pairs, const c7_View& in);
  // Fills key with prop/value pairs from objv[first] on; a trailing name
  // without a value is ignored.
  int FillKey(c7_Row& key, int first);

  int CloseCmd();
  int DeleteCmd();
  int ExistsCmd();
  int FindCmd();
  int GetCmd();
  int InfoCmd();
  int InsertCmd();
  int OpenCmd();
  int SearchCmd();
  int SelectCmd();
  int SetCmd();
  int SizeCmd();
  int LoopCmd();
  // The end of one loop step: false when the loop is over, with errorCode
  // saying how.
  bool LoopBodyDone(int code);
  int ViewCmd();

  // The derivations of "$obj view option ?args?". While one runs, objv[0]
  // is the word "view", objv[1] the option and objv[2] on its arguments.
  //
  // The view of the object view command objv[pos]; failing (an empty view
  // returned) when no object view has that name.
  c7_View OtherView(int pos);
  // The property objv[pos] names in the object's view, which must have it
  // (with that type); with needView set it must also be a subview.
  const c7_Property* ViewProperty(int pos, bool needView = false);
  // The properties objv[first] on, each one the view has, as a view.
  c7_View PropertyList(int first);
  // Wraps the view derived by an option in a new object, unless it failed.
  int Derived(const c7_View& derived);
  int DeriveBlocked();
  int DeriveClone();
  int DeriveConcat();
  int DeriveCopy();
  int DeriveDifferent();
  int DeriveDup();
  int DeriveFlatten();
  int DeriveGroupBy();
  int DeriveHash();
  int DeriveIndexed();
  int DeriveIntersect();
  int DeriveJoin();
  int DeriveMap();
  int DeriveMinus();
  int DeriveOrdered();
  int DerivePair();
  int DeriveProduct();
  int DeriveProject();
  int DeriveRange();
  int DeriveReadOnly();
  int DeriveRename();
  int DeriveRestrict();
  int DeriveUnion();
  int DeriveUnique();

  int objc;
  Tcl_Obj* const* objv;
  Tcl_Command cmdToken;
  c7_String msg;
  QvWorkspace* workspace;
  c7_View view;
  c7_String cmdName;
  // The view whose detachment from its storage ends this object's use.
  c7_View anchor;
};

#endif
