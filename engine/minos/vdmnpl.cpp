// The MINOS analysis of the parameters named in cmdarg, each parameter's
// both errors on a copy of the engine, the copies run side by side.  What
// the copies did is then put together in the order of the parameters, as if
// the analyses had run in turn, each from the state the command prepared.
// A lower minimum found by any copy, or printout that did not fit into a
// task, sends the command back to the sequential analysis from that state.
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "command/command.h"
#include "evaluate/evaluate.h"
#include "minos/minos.h"
#include "platform/platform.h"
#include "report/report.h"
#include "session/session.h"
#include "state/vdstate.h"
#include "vdlib.h"

namespace veldan {
namespace {

constexpr int ringsize = 10;

int nextslot(int slot) {
    return slot >= ringsize ? 1 : slot + 1;
}

// The messages an analysis stored (r, which began as entry) stored again in
// st as vdwarn would have stored them there, their call counts moved on by
// offset.  A message that r's ring no longer holds (more than ten since the
// start) is one st's ring would not hold either by the end.
void replay(Image &st, const Image &entry, const Image &r, long long offset) {
    for (int k = 1; k <= 2; ++k) {
        const int added = r.cnv.nwarn[k] - entry.cnv.nwarn[k];
        int rpos = entry.cnv.nwarn[k] == 0 ? 0 : entry.wri.warnpos[k];
        for (int i = 1; i <= added; ++i) {
            rpos = nextslot(rpos);
            if (st.cnv.nwarn[k] == 0) st.wri.warnpos[k] = 0;
            ++st.cnv.nwarn[k];
            st.wri.warnpos[k] = nextslot(st.wri.warnpos[k]);
            const int slot = st.wri.warnpos[k];
            if (i > added - ringsize) {
                st.wrc.warnorig[k][slot] = r.wrc.warnorig[k][rpos];
                st.wrc.warntext[k][slot] = r.wrc.warntext[k][rpos];
                st.wri.warncalls[k][slot] = r.wri.warncalls[k][rpos] + offset;
            }
        }
    }
}

// Every task through the caller's map, or on nworkers threads (none: in the
// calling thread).  An exception from FCN is passed on as the first one in
// the order of the tasks; a map that fails ends the command as a failed
// batch does.
void runtasks(int n, const MinosBlob *tasks, MinosBlob *results, const MinosPlan &plan, vd_fcn fcn,
              void *userarg) {
    if (plan.map != nullptr) {
        if (plan.map(n, tasks, results, sizeof(MinosBlob), fcn, userarg, plan.maparg) != 0) {
            throw BatchFailure{};
        }
        return;
    }
    std::vector<std::exception_ptr> thrown(static_cast<size_t>(n));
    std::vector<int> rc(static_cast<size_t>(n), 0);
    std::atomic<int> next{0};
    auto work = [&] {
        for (int k = next++; k < n; k = next++) {
            try {
                rc[static_cast<size_t>(k)] = vdmnrt(&tasks[k], &results[k], fcn, userarg);
            } catch (...) {
                thrown[static_cast<size_t>(k)] = std::current_exception();
            }
        }
    };
    const int nthreads = plan.nworkers < n ? plan.nworkers : n;
    if (nthreads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < nthreads; ++t) pool.emplace_back(work);
        for (std::thread &t : pool) t.join();
    }
    for (int k = 0; k < n; ++k) {
        if (thrown[static_cast<size_t>(k)]) std::rethrow_exception(thrown[static_cast<size_t>(k)]);
        if (rc[static_cast<size_t>(k)] != 0) throw BatchFailure{};
    }
}

// The lines of one analysis, as it printed them.
void emit(int out, const MinosBlob &r) {
    const std::string_view text(r.text, static_cast<size_t>(r.ntext));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        vdputl(out, text.substr(at, end - at));
        at = end + 1;
    }
}

}  // namespace

void vdmnpl(vd_fcn fcn, void *userarg, const MinosPlan &plan) {
    const int out = vd7iou.unitout;
    // The list as vdmnos reads it: a parameter to analyse, or a number it
    // ignores with its message.
    struct Item {
        int ipar;
        bool analyse;
    };
    Item items[maxvar + 1];
    int nitems = 0;
    int nanalyse = 0;
    const int nparx = vd7npr.npar;
    const bool all = vdtrnc(vd7arg.cmdarg[2]) == 0;
    for (int k = 1; k <= nparx; ++k) {
        int ilax;
        bool ok = true;
        if (all) {
            ilax = vd7inx.extofint[k];
        } else {
            if (k > 6) break;
            ilax = vdtrnc(vd7arg.cmdarg[k + 1]);
            if (ilax == 0) break;
            ok = !(ilax < 0 || ilax > vd7npr.nuext || vd7inx.intofext[ilax] <= 0);
        }
        items[nitems++] = {ilax, ok};
        if (ok) ++nanalyse;
    }
    // One analysis or none is the sequential one already.  The inner
    // minimizations' reports (print level 2 and up) and the debug printout show
    // call totals and steps that an analysis on a copy cannot know before
    // the ones ahead of it are done: those the sequential analysis prints.
    bool debug = false;
    for (int k = 0; k <= 10; ++k) debug = debug || vd7flg.dbgopt[k] > 0;
    if (nanalyse < 2 || vd7flg.printlev >= 2 || debug) {
        vdmnos(fcn, userarg);
        return;
    }

    const std::unique_ptr<MinosBlob[]> tasks(new MinosBlob[static_cast<size_t>(nanalyse)]);
    const std::unique_ptr<MinosBlob[]> results(new MinosBlob[static_cast<size_t>(nanalyse)]);
    MinosBlob &first = tasks[0];
    first.magic = mnmagic;
    first.imsize = sizeof(Image);
    first.done = 0;
    first.overflow = 0;
    first.pad = 0;
    first.ntext = 0;
    vdkeep(first.im);
    int j = 0;
    for (int m = 0; m < nitems; ++m) {
        if (!items[m].analyse) continue;
        MinosBlob &t = tasks[static_cast<size_t>(j)];
        if (j > 0) std::memcpy(static_cast<void *>(&t), &first, offsetof(MinosBlob, text));
        t.ipar = items[m].ipar;
        results[static_cast<size_t>(j)].magic = 0;
        ++j;
    }
    runtasks(nanalyse, tasks.get(), results.get(), plan, fcn, userarg);

    // A result that is not its task's is the map's fault.
    bool sequential = false;
    for (int k = 0; k < nanalyse; ++k) {
        const MinosBlob &r = results[static_cast<size_t>(k)];
        if (r.magic != mnmagic || r.imsize != sizeof(Image) || r.done != 1 ||
            r.ipar != tasks[static_cast<size_t>(k)].ipar || r.ntext < 0 || r.ntext > mntext) {
            throw BatchFailure{};
        }
        if (r.overflow || r.im.log.newmin) sequential = true;
    }
    if (sequential) {
        vdmnos(fcn, userarg);
        return;
    }

    // The printout, in the order of the list.
    j = 0;
    for (int m = 0; m < nitems; ++m) {
        if (!items[m].analyse) {
            vdputl(out,
                   Line().a(" PARAMETER NUMBER ").i(items[m].ipar, 5).a(" NOT VARIABLE. IGNORED."));
            continue;
        }
        emit(out, results[static_cast<size_t>(j++)]);
    }

    // The engine as the last analysis left it, with the others' errors, the
    // first-step bounds they set, their messages and their calls.
    // st is a copy: the last analysis's own image is read below as one of
    // the analyses whose messages and calls are added to it.
    const Image &entry = first.im;
    const std::unique_ptr<Image> base(new Image(results[static_cast<size_t>(nanalyse - 1)].im));
    Image &st = *base;
    for (int k = 1; k <= 2; ++k) st.cnv.nwarn[k] = entry.cnv.nwarn[k];
    st.wri = entry.wri;
    st.wrc = entry.wrc;
    long long nfcall = entry.cnv.nfcall;
    for (int k = 0; k < nanalyse; ++k) {
        const Image &r = results[static_cast<size_t>(k)].im;
        const int ipar = tasks[static_cast<size_t>(k)].ipar;
        const int q = entry.inx.intofext[ipar];
        st.err.errplus[q] = r.err.errplus[q];
        st.err.errminus[q] = r.err.errminus[q];
        st.ext.lolim[ipar] = r.ext.lolim[ipar];
        st.ext.uplim[ipar] = r.ext.uplim[ipar];
        replay(st, entry, r, nfcall - entry.cnv.nfcall);
        nfcall += r.cnv.nfcall - entry.cnv.nfcall;
    }
    st.cnv.nfcall = nfcall;
    // The derivative steps: those the last analysis left, except for its own
    // parameter, which it fixed and then gave back the steps it had; had the
    // analyses run in turn, those would be the ones the analysis before left
    // it, and so would the copy in the slot of the list of fixed parameters
    // that the last fix used.
    {
        const Image &prev = results[static_cast<size_t>(nanalyse - 2)].im;
        const int q = entry.inx.intofext[tasks[static_cast<size_t>(nanalyse - 1)].ipar];
        const int slot = entry.fx1.nfixed + 1;
        st.der.grd[q] = prev.der.grd[q];
        st.der.g2[q] = prev.der.g2[q];
        st.der.gstep[q] = prev.der.gstep[q];
        if (slot <= maxvar) {
            st.fx3.grdfix[slot] = prev.der.grd[q];
            st.fx3.g2fix[slot] = prev.der.g2[q];
            st.fx3.gstepfix[slot] = prev.der.gstep[q];
        }
    }
    vdtake(st);

    // The end of the analysis, as vdmnos ends it.
    int ngood = 0;
    int nbad = 0;
    for (int k = 0; k < nanalyse; ++k) {
        vdmntl(vd7inx.intofext[tasks[static_cast<size_t>(k)].ipar], ngood, nbad);
    }
    vdmnen(entry.cnv.nfcall, ngood, nbad);
}

}  // namespace veldan
