// The entry points of the Qvtcl package: the stubs check, one workspace per
// interpreter under the associated-data key "qvtcl", the object types, the
// qv:: commands and the package itself.
#include <tcl.h>

#include "objtypes.h"
#include "qvtcl.h"
#include "workspace.h"

// The internal stubs tables of the Tcl stubs library; their types are Tcl's
// private business, only the pointers are set here.
extern "C" {
extern const struct TclIntStubs* tclIntStubsPtr;
extern const struct TclIntPlatStubs* tclIntPlatStubsPtr;
}

namespace {

const char kPackageName[] = "Qvtcl";
const char kPackageVersion[] = "2.4.9.6";
const char kNoStubs[] = "This extension requires stubs-support.";

// The first fields of every interpreter, in the order Tcl lays them out: the
// string result with its free procedure, the error line, then the stubs table.
struct InterpHead {
  char* result;
  Tcl_FreeProc* freeProc;
  int errorLine;
  const TclStubs* stubTable;
};

int MyInitStubs(Tcl_Interp* interp) {
  InterpHead* head = (InterpHead*)interp;
  if (head->stubTable == nullptr || head->stubTable->magic != (int)TCL_STUB_MAGIC) {
    head->result = (char*)kNoStubs;
    head->freeProc = TCL_STATIC;
    return 0;
  }
  tclStubsPtr = head->stubTable;
  if (Tcl_PkgRequire(interp, "Tcl", "8.1", 0) == nullptr) {
    tclStubsPtr = nullptr;
    return 0;
  }
  if (tclStubsPtr->hooks != nullptr) {
    tclPlatStubsPtr = tclStubsPtr->hooks->tclPlatStubs;
    tclIntStubsPtr = tclStubsPtr->hooks->tclIntStubs;
    tclIntPlatStubsPtr = tclStubsPtr->hooks->tclIntPlatStubs;
  }
  return 1;
}

void ExitProc(ClientData data) { delete (QvWorkspace*)data; }

void DelProc(ClientData data, Tcl_Interp*) {
  Tcl_DeleteExitHandler(ExitProc, data);
  ExitProc(data);
}

int Qvtcl_Cmds(Tcl_Interp* interp, bool safe) {
  if (!MyInitStubs(interp))
    return TCL_ERROR;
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
