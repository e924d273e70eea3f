// c7_Storage: the root view of a database, with its persistence engine and
// strategy, views named by name and structure changed by description.
#include "qv/storage.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "formats/handler_seq.h"
#include "model/field.h"
#include "persist/allocator.h"
#include "persist/persist.h"
#include "qv/array.h"
#include "qv/property.h"
#include "qv/strategy.h"

namespace {

// A new root sequence with its engine on strategy; nothing is loaded yet.
c7_HandlerSeq* f_NewRoot(c7_Strategy& strategy, bool owned, int mode) {
  c7_Persist* persist = new c7_Persist(strategy, owned, mode);
  c7_HandlerSeq* root = new c7_HandlerSeq(persist);
  root->DefineRoot();
  persist->SetRoot(root);
  return root;
}

c7_Strategy& f_OpenFile(const char* name, int mode) {
  c7_FileStrategy* strategy = new c7_FileStrategy();
  if (name != nullptr)
    strategy->DataOpen(name, mode);
  return *strategy;
}

c7_Sequence* f_RootOf(const c7_View& view) {
  if (view.Persist() != nullptr)
    return view.Seq();
  return f_NewRoot(*new c7_Strategy, true, 0);
}

}  // namespace

c7_Storage::c7_Storage() : c7_View(f_NewRoot(*new c7_Strategy, true, 0)) {}

c7_Storage::c7_Storage(const char* name, int mode)
    : c7_View(f_NewRoot(f_OpenFile(name, mode), true, mode)) {
  if (Strategy().IsValid())
    Persist()->LoadAll();
}

c7_Storage::c7_Storage(c7_Strategy& strategy, bool owned, int mode)
    : c7_View(f_NewRoot(strategy, owned, mode)) {
  Persist()->LoadAll();
}

c7_Storage::c7_Storage(const c7_View& root) : c7_View(f_RootOf(root)) {}

c7_Storage::c7_Storage(const c7_Storage& other) : c7_View(other) {}

c7_Storage& c7_Storage::operator=(const c7_Storage& other) {
  c7_View::operator=(other);
  return *this;
}

c7_Storage::~c7_Storage() {}

c7_HandlerSeq& c7_Storage::Root() const { return *Persist()->Root(); }

c7_Strategy& c7_Storage::Strategy() const { return Persist()->Strategy(); }

c7_ViewRef c7_Storage::View(const char* name) const {
  c7_View self(*this);
  int column = self.FindPropIndexByName(name);
  if (column < 0)
    column = self.AddProperty(c7_ViewProp(name));
  // The reference keeps the column's own property, which lives as long as
  // the column does.
  return c7_Reference(self[0], self.NthProperty(column));
}

const char* c7_Storage::Description(const char* name) const {
  if (name == nullptr || *name == 0)
    return Seq()->Description();
  c7_View view = View(name);
  return view.Description();
}

// The text is copied before anything else: description may be the root's
// own description, or point into it, and describing the root again replaces
// that buffer. The same text as the current description stands for the
// structure there is already and changes nothing.
namespace {

const c7_Field* f_FindSubField(const c7_Field& field, const char* name) {
  for (int i = 0; i < field.NumSubFields(); ++i)
    if (strcasecmp(field.SubField(i).Name(), name) == 0)
      return &field.SubField(i);
  return nullptr;
}

// The subfields of wanted as the stored columns allow them. A column keeps
// its kind through a restructure, as it keeps its data: a field that names
// an existing column of the other kind (values where a subview is stored, or
// a subview where values are stored) is described as that column is, or the
// next commit would write one kind's references under the other's structure.
std::string f_KeepKinds(const c7_Field& wanted, const c7_Field& current) {
  std::string out;
  for (int i = 0; i < wanted.NumSubFields(); ++i) {
    const c7_Field& sub = wanted.SubField(i);
    const c7_Field* same = f_FindSubField(current, sub.Name());
    if (i > 0)
      out += ",";
    if (same != nullptr && same->IsRepeating() != sub.IsRepeating())
      out += (const char*)same->Description(false);
    else if (same != nullptr && sub.IsRepeating() && !sub.IsRecursive() && !same->IsRecursive())
      out += std::string((const char*)sub.Name()) + "[" + f_KeepKinds(sub, *same) + "]";
    else
      out += (const char*)sub.Description(false);
  }
  return out;
}

}  // namespace

void c7_Storage::SetStructure(const char* description) {
  std::string wanted = description != nullptr ? description : "";
  const char* current = Description(nullptr);
  if (current != nullptr && wanted == current)
    return;
  std::string text = "[" + wanted + "]";
  const char* at = text.c_str();
  std::unique_ptr<c7_Field> node(new c7_Field(at, nullptr));
  const c7_Field* now = Root().Definition();
  if (now != nullptr) {
    std::string kept = f_KeepKinds(*node, *now);
    if (kept != (const char*)node->DescribeSubFields()) {
      text = "[" + kept + "]";
      at = text.c_str();
      node.reset(new c7_Field(at, nullptr));
    }
  }
  try {
    Root().Restructure(*node, false);
  } catch (...) {
    // Once the root holds the node, the node is the root's.
    if (Root().Definition() == node.get())
      node.release();
    throw;
  }
  node.release();
}

c7_View c7_Storage::GetAs(const char* description) {
  // 1. The view is already as described.
  const char* bracket = std::strchr(description, '[');
  if (bracket != nullptr) {
    std::string name(description, bracket - description);
    const char* current = Description(name.c_str());
    if (current != nullptr) {
      std::string wrapped = std::string("[") + current + "]";
      if (strcasecmp(wrapped.c_str(), bracket) == 0)
        return View(name.c_str());
    }
  }

  // 2.-3. The view as one field.
  const char* at = description;
  c7_Field field(at, nullptr);
  std::string name = field.Name().Data();
  std::string replacement = std::string(",") + field.Description(false).Data();
  bool keep = replacement.find('[') != std::string::npos;

  // 4.-5. Every view keeps its place; a new one comes last.
  std::string all;
  c7_Field* root = Root().Definition();
  int count = root != nullptr ? root->NumSubFields() : 0;
  for (int i = 0; i < count; ++i) {
    c7_Field& sub = root->SubField(i);
    if (strcasecmp(sub.Name().Data(), name.c_str()) == 0) {
      if (field.IsRepeating())
        all += replacement;
      replacement.clear();
    } else {
      all += ",";
      all += sub.Description(false).Data();
    }
  }
  if (keep)
    all += replacement;

  // 6.-7.
  SetStructure(all.empty() ? "" : all.c_str() + 1);
  if (keep)
    return View(name.c_str());
  return c7_View();
}

bool c7_Storage::Commit(bool full) { return Strategy().IsValid() && Persist()->Commit(full); }

bool c7_Storage::Rollback(bool full) {
  c7_Persist* persist = Persist();
  bool ok = Strategy().IsValid() && persist->Rollback(full);
  c7_View::operator=(c7_View(persist->Root()));
  return ok;
}

bool c7_Storage::AutoCommit(bool on) { return Persist()->AutoCommit(on); }

bool c7_Storage::SetAside(c7_Storage& aside) {
  c7_Persist* persist = Persist();
  bool ok = persist->SetAside(aside);
  c7_View::operator=(c7_View(persist->Root()));
  return ok;
}

c7_Storage* c7_Storage::GetAside() const { return Persist()->GetAside(); }

bool c7_Storage::IsDamaged() const { return Persist()->IsDamaged(); }

bool c7_Storage::LoadFrom(c7_Stream& stream) {
  c7_HandlerSeq* loaded = c7_Persist::Load(&stream);
  if (loaded == nullptr)
    return false;
  c7_View source(loaded);
  SetSize(0);
  SetStructure(loaded->Description());
  InsertAt(0, source);
  return true;
}

bool c7_Storage::SaveTo(c7_Stream& stream) { return c7_Persist::Save(&stream, Root()); }

int c7_Storage::FreeSpace(long* bytes) { return Persist()->FreeBytes(bytes); }

bool c7_Storage::FreeSpaceMap(c7_DWordArray& entries) {
  entries.SetSize(0);
  c7_Persist* persist = Persist();
  const c7_Allocator* space = persist != nullptr ? persist->Space() : nullptr;
  if (space == nullptr)
    return false;
  int count = space->NumEntries() - 2;
  if (count > 0 && entries.SetSize(count))
    for (int i = 0; i < count; ++i)
      entries.SetAt(i, (int32_t)space->Entry(i + 1));
  return true;
}
