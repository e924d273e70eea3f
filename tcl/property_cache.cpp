// The property cache: a handful of entries, replaced in turn once full.
#include "property_cache.h"

#include "objtypes.h"

QvPropertyCache::QvPropertyCache() : _next(0), _last(0) { _entries.reserve(kCapacity); }

namespace {

// Whether the length bytes at a and b are equal. Names are short: a loop
// here is cheaper than a call.
bool f_SameText(const char* a, const char* b, int length) {
  for (int i = 0; i < length; ++i)
    if (a[i] != b[i])
      return false;
  return true;
}

}  // namespace

// The search starts after the entry found last: a command names the same
// properties in the same order call after call, so the entry it needs is
// usually the next one.
const c7_Property& QvPropertyCache::Lookup(Tcl_Obj* name, const c7_View& view, int* column) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(name, &length);
  size_t count = _entries.size();
  for (size_t k = 0, i = _last + 1; k < count; ++k, ++i) {
    if (i >= count)
      i = 0;
    const Entry& entry = _entries[i];
    if (entry.text.size() == (size_t)length && f_SameText(entry.text.data(), text, length) &&
        IsValid(entry, view)) {
      _last = i;
      if (column != nullptr)
        *column = entry.column;
      return entry.prop;
    }
  }
  return Add(name, text, length, view, column);
}

// Entries of the same text for other views stay: loops over two views that
// name the same property keep both.
const c7_Property& QvPropertyCache::Add(Tcl_Obj* name, const char* text, int length,
                                        const c7_View& view, int* column) {
  Entry fresh = Resolve(name, std::string(text, length), view);
  if (column != nullptr)
    *column = fresh.column;
  if (_entries.size() < kCapacity) {
    _entries.push_back(fresh);
    _last = _entries.size() - 1;
    return _entries.back().prop;
  }
  _last = _next;
  Entry& slot = _entries[_next];
  _next = (_next + 1) % kCapacity;
  slot = fresh;
  return slot.prop;
}

// Property ids are unique per name (ignoring case) and a view holds one
// column per id, so a column with the remembered id and type is the one the
// name finds.
bool QvPropertyCache::IsValid(const Entry& entry, const c7_View& view) {
  if (entry.column == kTyped)
    return true;
  if (entry.column == kAbsent)
    return view.FindPropIndexByName(entry.text.c_str()) < 0;
  if (entry.column >= view.NumProperties())
    return false;
  const c7_Property& found = view.NthProperty(entry.column);
  return found.GetId() == entry.prop.GetId() && found.Type() == entry.prop.Type();
}

// The property comes from the name object itself, which keeps it as its
// "qvProperty" representation.
QvPropertyCache::Entry QvPropertyCache::Resolve(Tcl_Obj* name, const std::string& text,
                                                const c7_View& view) {
  const c7_Property& prop = AsProperty(name, view);
  size_t length = text.size();
  if (length > 2 && text[length - 2] == ':')
    return Entry{text, kTyped, prop};
  int column = view.FindPropIndexByName(text.c_str());
  return Entry{text, column < 0 ? kAbsent : column, prop};
}
