// The thread's engine context: which engine is current, and the image of the
// thread's default engine while another one is.
#include "session/session.h"

namespace veldan {
namespace {

thread_local Context context;

}  // namespace

Context::~Context() {
    // The thread ends with an engine of vdenew current: it keeps the state
    // it has now, and another thread may make it current.
    if (current) {
        Registry &reg = vdereg();
        const std::lock_guard<std::mutex> lock(reg.m);
        vdkeep(current->image);
        current->owner = std::thread::id();
    }
    delete defimage;
}

Context &vdectx() {
    return context;
}

}  // namespace veldan
