// The refusal of a routine called from the user function of a command that
// runs on the same engine.
#include "platform/platform.h"
#include "session/session.h"
#include "state/vdstate.h"

namespace veldan {

void vdrefu(std::string_view routine) {
    vdputl(vd7iou.unitout,
           Line().a(" VELDAN ERROR.  ").a(routine).a(" REFUSED: THE ENGINE IS RUNNING A COMMAND."));
}

}  // namespace veldan
