// TclSelector: the selection engine behind qv::select and the select
// subcommand of object views. It keeps a list of conditions on property
// values, sort keys and a row range, and finds the rows of one view that
// satisfy every condition, optionally sorted.
#ifndef QVTCL_SELECT_H
#define QVTCL_SELECT_H

#include <tcl.h>

#include <memory>
#include <vector>

#include "qv.h"

class TclSelector {
 public:
  // The kinds of condition, which are also the positions of the options in
  // the option table; kEqual is a condition without an option.
  enum {
    kEqual = -1,
    kMin = 0,
    kMax = 1,
    kExact = 2,
    kGlob = 3,
    kRegexp = 4,
    kKeyword = 5,
    kFirst = 6,
    kCount = 7,
    kSort = 8,
    kRsort = 9,
    kGlobNoCase = 10
  };

  // One condition: a test of kind id that passes when any property of view
  // passes it against crit. crit is borrowed from the command's arguments.
  struct Condition {
    Condition(int id, const c7_View& view, Tcl_Obj* crit);

    int id;
    c7_View view;
    Tcl_Obj* crit;
    // For the typed kinds (kEqual, kMin, kMax): crit converted to property k
    // of view is the one property of keys[k]; converted[k] is false when
    // crit does not convert to that property's type.
    std::vector<c7_Row> keys;
    std::vector<bool> converted;
  };

  TclSelector(Tcl_Interp* interp, const c7_View& view);
  ~TclSelector();

  TclSelector(const TclSelector&) = delete;
  TclSelector& operator=(const TclSelector&) = delete;

  // Parses count condition and option arguments (starting at args[0]) as
  // qv::select parses its arguments after the path: conditions, -first,
  // -count, -sort and -rsort. A single argument left at the end is ignored.
  // TCL_OK, or TCL_ERROR with the message in the interpreter.
  int ParseArgs(int count, Tcl_Obj* const* args);
  // A view without rows whose properties are those the Tcl list names,
  // resolved against the searched view, in order. A malformed list ends the
  // properties where it stops being readable.
  c7_View GetAsProps(Tcl_Obj* list);
  // Adds a condition of kind id on the properties props names; an empty
  // property list adds nothing. Returns 0.
  int AddCondition(int id, Tcl_Obj* props, Tcl_Obj* crit);
  // Whether value passes the string test of kind id against crit. A bad
  // regular expression matches nothing and leaves the interpreter alone.
  bool MatchOneString(int id, const char* value, const char* crit);
  // Whether row satisfies every condition.
  bool Match(const c7_RowRef& row);
  // Stores the criteria of the kEqual and kExact conditions on one property
  // into key under that property (values that do not convert are left out).
  // Returns false.
  bool ExactKeyProps(const c7_RowRef& key);
  // Runs the selection: the row numbers are appended to list when it is not
  // null (it must be unshared), the result view (a map of row numbers in one
  // int property "index", or the rows of view in sorted order) is stored in
  // *result when it is not null. TCL_OK, or TCL_ERROR with the message in
  // the interpreter.
  int DoSelect(Tcl_Obj* list, c7_View* result);

  std::vector<std::unique_ptr<Condition>> conditions;
  Tcl_Interp* interp;
  // The view searched.
  c7_View view;
  // The object row values are read into for the string tests, held during a
  // selection run; null outside one.
  Tcl_Obj* temp;
  // The sort keys in order, and those of them sorted in descending order.
  c7_View sortProps;
  c7_View sortRevProps;
  // The first row to consider, and the most results (-1: no limit).
  int first;
  int count;

 private:
  // Converts crit for every property of a typed condition.
  void PrepareTyped(Condition& condition);
  // Whether one property (column k of condition's view) of row passes.
  bool MatchProperty(const Condition& condition, int k, const c7_RowRef& row, bool& refused);
};

// Whether word starts a word of value, ignoring letter case: at the start of
// value or after a character that is no letter or digit. An empty word
// matches every value.
bool MatchOneKeyword(const char* value, const c7_String& word);

#endif
