// The calling thread's plan for a parallel MINOS command (command.h).
#include "command/command.h"

namespace veldan {

MinosPlan *&vdmplan() {
    thread_local MinosPlan *plan = nullptr;
    return plan;
}

}  // namespace veldan
