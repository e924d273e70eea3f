// The persistence engine: its strategy and the free space it tracks.
#include "persist/persist.h"

#include "persist/allocator.h"
#include "qv/strategy.h"

c7_Persist::c7_Persist(c7_Strategy& strategy, bool owned, int mode)
    : _space(mode == 1 ? new c7_Allocator : nullptr),
      _strategy(strategy),
      _mode(mode),
      _owned(owned) {}

c7_Persist::~c7_Persist() {
  if (_owned)
    delete &_strategy;
  delete _space;
}

void c7_Persist::OccupySpace(long pos, long length) {
  if (_space != nullptr)
    _space->Occupy(pos, length);
}

int c7_Persist::FreeBytes(long* bytes) const {
  if (_space == nullptr)
    return -1;
  return _space->FreeCounts(bytes);
}
