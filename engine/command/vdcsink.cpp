// The calling thread's contour sink (command.h).
#include "command/command.h"

namespace veldan {

ContourSink *&vdcsink() {
    thread_local ContourSink *sink = nullptr;
    return sink;
}

}  // namespace veldan
