// The view constructor that shows a custom viewer.
#include "custom/custom_seq.h"
#include "qv/view.h"

c7_View::c7_View(c7_CustomViewer* viewer) : _seq(new c7_CustomSeq(viewer)) {
  _IncSeqRef();
}
