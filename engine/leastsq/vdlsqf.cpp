// The least-squares fit of the current engine's parameters.
#include <cmath>
#include <memory>
#include <new>
#include <string>

#include "evaluate/evaluate.h"
#include "leastsq/leastsq.h"
#include "platform/platform.h"
#include "session/session.h"
#include "state/state.h"
#include "vdlib.h"

namespace veldan {
namespace {

// A request above this is taken as this, as the command executor caps its
// call limits.
constexpr int maxcallcap = 1000000000;

// The call limit when none is given, per parameter and one: some hundred
// iterations of forward differences and their trials, enough for the
// hardest of the NIST problems (MGH17 from its first start takes some 1200
// calls for 5 parameters).
constexpr int defcalls = 500;

void refuse(const std::string &why) {
    vdputl(vd7iou.unitout, Line().x(11).a("LEAST SQUARES REFUSED: ").a(why));
}

void abandoned(const std::string &why) {
    vdputl(vd7iou.unitout, Line().x(11).a("LEAST SQUARES ABANDONED: ").a(why));
}

// The work of one fit: the vectors of m residuals and the Jacobians,
// allocated here once.
std::unique_ptr<Lsq> workspace(vd_resid resid, vd_rjac jac, int m, void *userarg) {
    auto w = std::make_unique<Lsq>();
    w->resid = resid;
    w->rjac = jac;
    w->userarg = userarg;
    w->m = m;
    w->n = vd7npr.npar;
    w->ncol = vd7npr.nuext;
    w->batch = jac == nullptr && vdbpar();
    const std::size_t mm = static_cast<std::size_t>(m);
    const std::size_t nn = static_cast<std::size_t>(w->n);
    w->r.assign(mm + 1, 0.0);
    w->rt.assign(mm + 1, 0.0);
    w->wq.assign(mm + 1, 0.0);
    w->wv.assign(mm + 1, 0.0);
    w->jac.assign(mm * nn + 1, 0.0);
    if (jac != nullptr) {
        w->ujac.assign(mm * static_cast<std::size_t>(w->ncol) + 1, 0.0);
    } else {
        w->other.assign((w->batch ? mm * nn : mm) + 1, 0.0);
    }
    return w;
}

}  // namespace
}  // namespace veldan

extern "C" void vdlsqf(vd_resid resid, vd_rjac jac, int nres, int maxcalls, double tolerance,
                       int *errflag, void *userarg) {
    using namespace veldan;
    int status = 0;
    const int n = vd7npr.npar;
    auto done = [&](int st) {
        if (errflag != nullptr) *errflag = st;
    };
    // Not from the user function of a command running on this engine: the
    // fit would change the state the running one works on.
    if (vdbusy()) {
        vdrefu("VDLSQF");
        return done(3);
    }
    if (resid == nullptr) {
        refuse("NO RESIDUAL FUNCTION GIVEN.");
        return done(3);
    }
    if (n <= 0) {
        refuse("NO VARIABLE PARAMETERS.");
        return done(3);
    }
    if (nres < n) {
        refuse(std::to_string(nres) + " RESIDUALS FOR " + std::to_string(n) +
               " VARIABLE PARAMETERS.");
        return done(3);
    }

    // The state as found, to undo the fit when a callback ends it, and the
    // work arrays.
    std::unique_ptr<Image> before;
    std::unique_ptr<Lsq> w;
    try {
        before = std::make_unique<Image>();
        w = workspace(resid, jac, nres, userarg);
    } catch (const std::bad_alloc &) {
        refuse("NO MEMORY FOR THE WORK OF " + std::to_string(nres) + " RESIDUALS.");
        return done(3);
    }
    vdkeep(*before);
    // From here the residual function cannot change this engine.
    const Running running;

    vd7cnv.nfcallcmd = vd7cnv.nfcall;
    vd7cnv.maxcalls = maxcalls < maxcallcap ? maxcalls : maxcallcap;
    if (vd7cnv.maxcalls <= 0) vd7cnv.maxcalls = defcalls * (n + 1);
    vd7min.tolerance = tolerance > 0 ? tolerance : lsqdeftol;
    vd7min.tolsave = vd7min.tolerance;
    vd7log.newmin = false;
    vd7log.printhead = true;
    vd7flg.callstat = 0;

    try {
        status = vdlsqr(*w);
    } catch (const LsqMiscount &c) {
        vdundo(*before);
        abandoned(std::string(c.jacobian ? "THE JACOBIAN GAVE " : "THE RESIDUAL FUNCTION GAVE ") +
                  std::to_string(c.got) + (c.jacobian ? " ROWS, NOT " : " RESIDUALS, NOT ") +
                  std::to_string(nres) + ".");
        return done(3);
    } catch (const LsqUnfilled &) {
        vdundo(*before);
        abandoned("THE BATCH EVALUATOR DID NOT CALL THE RESIDUAL FUNCTION.");
        return done(5);
    } catch (const BatchFailure &) {
        vdundo(*before);
        abandoned("THE BATCH EVALUATOR FAILED AT A POINT.");
        return done(5);
    } catch (...) {
        vdundo(*before);
        abandoned("THE USER FUNCTION THREW AN EXCEPTION.");
        done(5);
        throw;
    }
    if (status == 3) vdundo(*before);
    done(status);
}
