// The view operation that makes a blocked view.
#include "custom/blocked.h"
#include "qv/view.h"

c7_View c7_View::Blocked() const {
  return c7_View(f7_CreateBlocked(*_seq));
}
