// Selection: qv::select and the engine behind it. Conditions compare property
// values either typed (the criterion converted to the property's type, then
// compared as rows compare) or as strings (exact, glob patterns, regular
// expressions, keywords). The matching row numbers are gathered in a map
// view, which a sort turns into an ordered view of the rows.
#include "select.h"

#include <cstdint>
#include <cstring>

#include "convert.h"
#include "objtypes.h"
#include "qvtcl.h"

namespace {

// The options of qv::select, in the order of TclSelector's kinds.
const char* const kSelectOptions[] = {"-min",   "-max",  "-exact", "-glob",  "-regexp", "-keyword",
                                      "-first", "-count", "-sort",  "-rsort", "-globnc", nullptr};

const char kNotEnoughArguments[] = "not enough arguments";

// Letters and case as in the C locale, whatever locale the process runs in.
bool f_IsLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

unsigned char f_Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

unsigned char f_Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Whether the n bytes at a and b are equal, ignoring letter case.
bool f_EqualNoCase(const unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (f_Lower(a[i]) != f_Lower(b[i]))
      return false;
  return true;
}

// Stores obj as prop in row, leaving the interpreter's result, error code
// and error information as they were whether it converts or not.
int f_QuietSetAsObj(Tcl_Interp* interp, const c7_RowRef& row, const c7_Property& prop,
                    Tcl_Obj* obj) {
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  int code = SetAsObj(interp, row, prop, obj);
  Tcl_RestoreInterpState(interp, saved);
  return code;
}

// Holds a new object as the selector's temp for the length of one run.
class TempHolder {
 public:
  explicit TempHolder(Tcl_Obj*& temp) : _temp(temp), _own(temp == nullptr) {
    if (_own) {
      _temp = Tcl_NewObj();
      Tcl_IncrRefCount(_temp);
    }
  }
  ~TempHolder() {
    if (_own) {
      Tcl_DecrRefCount(_temp);
      _temp = nullptr;
    }
  }
  TempHolder(const TempHolder&) = delete;
  TempHolder& operator=(const TempHolder&) = delete;

 private:
  Tcl_Obj*& _temp;
  bool _own;
};

}  // namespace

bool MatchOneKeyword(const char* value, const c7_String& word) {
  int length = word.GetLength();
  if (length == 0)
    return true;
  const unsigned char* text = (const unsigned char*)value;
  const unsigned char* key = (const unsigned char*)word.Data();
  int lastStart = (int)strlen(value) - length;
  unsigned char upper = f_Upper(key[0]);
  unsigned char lower = f_Lower(key[0]);
  int pos = 0;
  while (pos <= lastStart) {
    if (f_EqualNoCase(text + pos, key, length))
      return true;
    // On to the next word that starts with the word's first letter.
    do
      ++pos;
    while (text[pos] != 0 &&
           !((text[pos] == upper || text[pos] == lower) && !f_IsLetterOrDigit(text[pos - 1])));
  }
  return false;
}

TclSelector::Condition::Condition(int id_, const c7_View& view_, Tcl_Obj* crit_)
    : id(id_), view(view_), crit(crit_) {}

TclSelector::TclSelector(Tcl_Interp* interp_, const c7_View& view_)
    : interp(interp_), view(view_), temp(nullptr), first(0), count(-1) {}

TclSelector::~TclSelector() {}

int TclSelector::ParseArgs(int argCount, Tcl_Obj* const* args) {
  int next = 0;
  while (argCount - next >= 2) {
    int id = kEqual;
    if (Tcl_GetString(args[next])[0] == '-' &&
        Tcl_GetIndexFromObj(interp, args[next], kSelectOptions, "option", 0, &id) != TCL_OK)
      return TCL_ERROR;
    switch (id) {
      case kEqual:
        AddCondition(id, args[next], args[next + 1]);
        next += 2;
        break;
      case kFirst:
      case kCount:
        if (Tcl_GetIntFromObj(interp, args[next + 1], id == kFirst ? &first : &count) != TCL_OK)
          return TCL_ERROR;
        next += 2;
        break;
      case kSort:
      case kRsort: {
        c7_View props = GetAsProps(args[next + 1]);
        for (int k = 0; k < props.NumProperties(); ++k) {
          sortProps.AddProperty(props.NthProperty(k));
          if (id == kRsort)
            sortRevProps.AddProperty(props.NthProperty(k));
        }
        next += 2;
        break;
      }
      default:
        if (argCount - next < 3) {
          Tcl_SetResult(interp, (char*)kNotEnoughArguments, TCL_STATIC);
          return TCL_ERROR;
        }
        AddCondition(id, args[next + 1], args[next + 2]);
        next += 3;
        break;
    }
  }
  return TCL_OK;
}

c7_View TclSelector::GetAsProps(Tcl_Obj* list) {
  c7_View props;
  Tcl_Obj* element = nullptr;
  for (int k = 0; Tcl_ListObjIndex(nullptr, list, k, &element) == TCL_OK && element != nullptr;
       ++k)
    props.AddProperty(AsProperty(element, view));
  return props;
}

int TclSelector::AddCondition(int id, Tcl_Obj* props, Tcl_Obj* crit) {
  c7_View propView = GetAsProps(props);
  if (propView.NumProperties() == 0)
    return 0;
  std::unique_ptr<Condition> condition(new Condition(id, propView, crit));
  if (id < kExact)
    PrepareTyped(*condition);
  conditions.push_back(std::move(condition));
  return 0;
}

// The criterion converts to each property once, not for every row tested.
void TclSelector::PrepareTyped(Condition& condition) {
  int props = condition.view.NumProperties();
  condition.keys.resize(props);
  condition.converted.resize(props);
  for (int k = 0; k < props; ++k)
    condition.converted[k] = f_QuietSetAsObj(interp, condition.keys[k],
                                             condition.view.NthProperty(k),
                                             condition.crit) == TCL_OK;
}

bool TclSelector::MatchOneString(int id, const char* value, const char* crit) {
  switch (id) {
    case kExact:
      return strcmp(value, crit) == 0;
    case kGlob:
      return Tcl_StringMatch(value, crit) > 0;
    case kRegexp:
      // Without an interpreter a bad expression reports nothing: -1, which
      // is no match.
      return Tcl_RegExpMatch(nullptr, value, crit) > 0;
    case kKeyword:
      return MatchOneKeyword(value, c7_String(crit));
    case kGlobNoCase:
      return Tcl_StringCaseMatch(value, crit, 1) > 0;
    default:
      return false;
  }
}

bool TclSelector::MatchProperty(const Condition& condition, int k, const c7_RowRef& row,
                                bool& refused) {
  if (condition.id >= kExact) {
    Tcl_Obj* value = GetAsObj(row, condition.view.NthProperty(k), temp);
    return value != nullptr &&
           MatchOneString(condition.id, Tcl_GetString(value), Tcl_GetString(condition.crit));
  }
  if (k >= (int)condition.converted.size() || !condition.converted[k]) {
    refused = true;
    return false;
  }
  // The one-property key row is the left operand, so only its property is
  // compared.
  const c7_RowRef& key = condition.keys[k];
  switch (condition.id) {
    case kEqual:
      return key == row;
    case kMin:
      return key <= row;
    default:
      return key >= row;
  }
}

bool TclSelector::Match(const c7_RowRef& row) {
  TempHolder holder(temp);
  for (const std::unique_ptr<Condition>& condition : conditions) {
    bool passed = false;
    bool refused = false;
    int props = condition->view.NumProperties();
    for (int k = 0; k < props && !passed; ++k) {
      passed = MatchProperty(*condition, k, row, refused);
      // A criterion that does not convert fails the whole row.
      if (refused)
        return false;
    }
    if (!passed)
      return false;
  }
  return true;
}

// A condition on several properties passes when any one of them matches, so
// it gives no key: a view that narrows by key would drop the rows that match
// on another of its properties.
bool TclSelector::ExactKeyProps(const c7_RowRef& key) {
  for (const std::unique_ptr<Condition>& condition : conditions) {
    if (condition->id != kEqual && condition->id != kExact)
      continue;
    if (condition->view.NumProperties() != 1)
      continue;
    for (int k = 0; k < condition->view.NumProperties(); ++k)
      f_QuietSetAsObj(interp, key, condition->view.NthProperty(k), condition->crit);
  }
  return false;
}

int TclSelector::DoSelect(Tcl_Obj* list, c7_View* result) {
  // 1. The range, clamped to the view; first + count may not fit 32 bits.
  int rowCount = view.GetSize();
  if (first < 0)
    first = 0;
  if (first > rowCount)
    first = rowCount;
  if (count < 0)
    count = rowCount;
  if ((int64_t)first + count > rowCount)
    count = rowCount - first;

  // 2. A map with room for every match, and the object values are read into.
  c7_IntProp index("index");
  c7_View map(index);
  map.SetSize(count);
  int mapRows = map.GetSize();
  TempHolder holder(temp);

  // 3. Views that look rows up by key may narrow the rows to examine; count
  // stays the most matches.
  int end = rowCount;
  c7_Row key;
  ExactKeyProps(key);
  if (key.Container().NumProperties() > 0) {
    int rows = rowCount - first;
    if (view.RestrictSearch(key, first, rows) < 0)
      rows = 0;
    if (first < 0)
      first = 0;
    if (rows < 0)
      rows = 0;
    if ((int64_t)first + rows < end)
      end = first + rows;
  }
  if (count > mapRows)
    count = mapRows;

  // 4. The scan: count limits the matches, not the rows examined.
  int matches = 0;
  while (first < end && first < view.GetSize() && matches < count) {
    if (Match(view[first]))
      index(map[matches++]) = first;
    ++first;
  }

  // 5. The map holds the matches only.
  map.SetSize(matches);

  // 6. Sorted through the map, when asked to.
  bool sorting = matches > 0 && sortProps.NumProperties() > 0;
  c7_View remapped;
  c7_View sorted;
  if (sorting) {
    remapped = view.RemapWith(map);
    sorted = remapped.SortOnReverse(sortProps, sortRevProps);
  }

  // 7. The row numbers, in sorted order when sorting.
  if (list != nullptr) {
    for (int j = 0; j < matches; ++j) {
      int k = j;
      if (sorting) {
        k = remapped.GetIndexOf(sorted[j]);
        if (k < 0 || k >= matches)
          k = j;
      }
      if (Tcl_ListObjAppendElement(interp, list, Tcl_NewIntObj(index(map[k]))) != TCL_OK)
        return TCL_ERROR;
    }
  }

  // 8. The result view.
  if (result != nullptr)
    *result = sorting ? sorted : map;
  return TCL_OK;
}

int QvTcl::SelectCmd() {
  TclSelector selector(interp, asView(objv[1]));
  if (selector.ParseArgs(objc - 2, objv + 2) != TCL_OK)
    return Fail();
  // A fresh list as the result, so that it is not shared when appended to.
  tcl_SetObjResult(Tcl_NewListObj(0, nullptr));
  errorCode = selector.DoSelect(tcl_GetObjResult(), nullptr);
  return errorCode;
}
