// The process-wide property name registry: names and live counts per id,
// guarded by the engine's mutex, which is created with the first property.
#include "qv/property.h"

#include <strings.h>

#include <mutex>
#include <new>
#include <stdexcept>

#include "qv/array.h"
#include "qv/lock.h"

c7_StringArray* c7_Property::sPropNames = nullptr;
c7_DWordArray* c7_Property::sPropCounts = nullptr;
c7_ThreadLock* c7_Property::sThreadLock = nullptr;

namespace {

// Guards the one-time creation of the lock object; CleanupInternalData arms
// it again so that a fresh registry gets a fresh lock.
std::once_flag gLockOnce;

// Every id below this one has a nonzero count, so the search for the lowest
// free id starts here. Guarded by the lock.
int gFirstFreeCandidate = 0;

// The first characters are compared with bit 0x20 ignored before the full,
// case-insensitive comparison.
bool SameName(const char* entry, const char* name) {
  return (entry[0] & ~0x20) == (name[0] & ~0x20) && strcasecmp(entry, name) == 0;
}

}  // namespace

void c7_Property::_CreateLock() { sThreadLock = new c7_ThreadLock; }

int c7_Property::_FindName(const char* name) {
  for (int id = sPropNames->GetSize() - 1; id >= 0; --id)
    if (SameName(sPropNames->GetAt(id), name))
      return id;
  return -1;
}

int c7_Property::_TakeFreeId(const char* name) {
  int size = sPropCounts->GetSize();
  int id = gFirstFreeCandidate;
  while (id < size && sPropCounts->GetAt(id) != 0)
    ++id;
  if (id == size) {
    if (size >= kMaxIds)
      throw std::length_error("property registry full");
    sPropNames->Add(nullptr);
    try {
      sPropCounts->Add(0);
    } catch (...) {
      sPropNames->SetSize(size);
      throw;
    }
  }
  sPropCounts->SetAt(id, 0);
  sPropNames->SetAt(id, name);
  gFirstFreeCandidate = id + 1;
  return id;
}

c7_Property::c7_Property(char type, const char* name) : _id(0), _type(type) {
  if (name == nullptr)
    name = "";
  std::call_once(gLockOnce, _CreateLock);
  c7_ThreadLock::Hold hold;
  if (sPropNames == nullptr)
    sPropNames = new c7_StringArray;
  if (sPropCounts == nullptr)
    sPropCounts = new c7_DWordArray;
  int id = _FindName(name);
  if (id < 0)
    id = _TakeFreeId(name);
  _id = (short)id;
  Refs(1);
}

c7_Property::c7_Property(const c7_Property& other) : _id(other._id), _type(other._type) {
  c7_ThreadLock::Hold hold;
  Refs(1);
}

c7_Property::~c7_Property() {
  c7_ThreadLock::Hold hold;
  Refs(-1);
}

c7_Property& c7_Property::operator=(const c7_Property& other) {
  c7_ThreadLock::Hold hold;
  other.Refs(1);
  Refs(-1);
  _id = other._id;
  _type = other._type;
  return *this;
}

const char* c7_Property::Name() const {
  c7_ThreadLock::Hold hold;
  return sPropNames->GetAt(_id);
}

int c7_Property::Refs(int n) const {
  int count = sPropCounts->ElementAt(_id) += n;
  if (count == 0 && _id < gFirstFreeCandidate)
    gFirstFreeCandidate = _id;
  return count;
}

void c7_Property::CleanupInternalData() {
  delete sPropNames;
  sPropNames = nullptr;
  delete sPropCounts;
  sPropCounts = nullptr;
  delete sThreadLock;
  sThreadLock = nullptr;
  gFirstFreeCandidate = 0;
  gLockOnce.~once_flag();
  new (&gLockOnce) std::once_flag;
}
