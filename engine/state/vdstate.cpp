// The live instance of each engine state group, one per thread: the state of
// the thread's current engine.  constinit keeps every access a plain
// thread-pointer offset, with no initialisation check.
#include "state/vdstate.h"

namespace veldan {

thread_local constinit Vd7nam vd7nam{};
thread_local constinit Vd7ext vd7ext{};
thread_local constinit Vd7err vd7err{};
thread_local constinit Vd7inx vd7inx{};
thread_local constinit Vd7int vd7int{};
thread_local constinit Vd7fx1 vd7fx1{};
thread_local constinit Vd7fx2 vd7fx2{};
thread_local constinit Vd7fx3 vd7fx3{};
thread_local constinit Vd7der vd7der{};
thread_local constinit Vd7var vd7var{};
thread_local constinit Vd7vat vd7vat{};
thread_local constinit Vd7sim vd7sim{};
thread_local constinit Vd7xcr vd7xcr{};
thread_local constinit Vd7cnv vd7cnv{};
thread_local constinit Vd7cns vd7cns{};
thread_local constinit Vd7npr vd7npr{};
thread_local constinit Vd7min vd7min{};
thread_local constinit Vd7log vd7log{};
thread_local constinit Vd7flg vd7flg{};
thread_local constinit Vd7iou vd7iou{};
thread_local constinit Vd7tit vd7tit{};
thread_local constinit Vd7arg vd7arg{};
thread_local constinit Vd7rpt vd7rpt{};
thread_local constinit Vd7cpt vd7cpt{};
thread_local constinit Vd7wri vd7wri{};
thread_local constinit Vd7wrc vd7wrc{};
thread_local constinit Vd7ran vd7ran{};

}  // namespace veldan
