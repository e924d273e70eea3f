// The property cache: a handful of entries, replaced in turn once full.
#include "property_cache.h"

#include <cstring>

#include "objtypes.h"

QvPropertyCache::QvPropertyCache() : _next(0) { _entries.reserve(kCapacity); }

const c7_Property& QvPropertyCache::Lookup(Tcl_Obj* name, const c7_View& view) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(name, &length);
  for (const Entry& entry : _entries)
    if (entry.text.size() == (size_t)length && (length == 0 || entry.text[0] == text[0]) &&
        memcmp(entry.text.data(), text, length) == 0 && IsValid(entry, view))
      return entry.prop;

  // Entries of the same text for other views stay: loops over two views
  // that name the same property keep both.
  Entry fresh = Resolve(name, std::string(text, length), view);
  if (_entries.size() < kCapacity) {
    _entries.push_back(fresh);
    return _entries.back().prop;
  }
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
