// The entry points of the Qvtcl package: the stubs check, one workspace per
// interpreter under the associated-data key "qvtcl", the object types, the
// qv:: commands and the package itself.
#include <tcl.h>

#include "objtypes.h"
#include "qvtcl.h"
#include "tclhelper.h"
#include "workspace.h"

namespace {

const char kPackageName[] = "Qvtcl";
const char kPackageVersion[] = "2.4.9.6";

// The workspace goes with its interpreter or at process exit, whichever
// comes first; each handler removes the other. Neither lets an exception
// reach Tcl: a workspace that cannot be torn down completely is left as it is.
void ExitProc(ClientData data) {
  try {
    delete (QvWorkspace*)data;
  } catch (...) {
  }
}

void DelProc(ClientData data, Tcl_Interp*) {
  Tcl_DeleteExitHandler(ExitProc, data);
  ExitProc(data);
}

int Qvtcl_Cmds(Tcl_Interp* interp, bool safe) {
  // Tcl's stubs check: the interpreter must offer the stubs table of a Tcl
  // compatible with the one this package is built for.
  if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr)
    return TCL_ERROR;
  try {
    QvLock lock(interp);
    QvWorkspace* workspace = QvWorkspace::Of(interp);
    if (workspace == nullptr) {
      QvRegisterObjTypes();
      workspace = new QvWorkspace(interp, safe);
      Tcl_SetAssocData(interp, QvWorkspace::AssocKey(), DelProc, workspace);
      Tcl_CreateExitHandler(ExitProc, workspace);
    } else if (safe) {
      workspace->SetSafe();
    }
    QvCreateCommands(workspace, interp);
  } catch (...) {
    return QvExceptionResult(interp);
  }
  return Tcl_PkgProvide(interp, kPackageName, kPackageVersion);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Qvtcl_Init(Tcl_Interp* interp) {
  return Qvtcl_Cmds(interp, false);
}

__attribute__((visibility("default"))) int Qv_Init(Tcl_Interp* interp) {
  return Qvtcl_Cmds(interp, false);
}

__attribute__((visibility("default"))) int Qvtcl_SafeInit(Tcl_Interp* interp) {
  return Qvtcl_Cmds(interp, true);
}

__attribute__((visibility("default"))) int Qv_SafeInit(Tcl_Interp* interp) {
  return Qvtcl_Cmds(interp, true);
}
}
