// veldan._core: one engine per object over the C interface of vdlib.h.  The
// Python package (veldan/) builds the user's vocabulary on top of it; this
// layer only switches engines, moves values across and calls back.
//
// Every method makes its engine current in the calling thread for the time
// of the call and then makes current again whatever was current before, so
// that engines nest: a user function may fit with an engine of its own.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "vdlib.h"

#ifndef VELDAN_VERSION
#define VELDAN_VERSION "unknown"
#endif

namespace py = pybind11;

namespace {

constexpr int maxpar = 100;
constexpr int maxvar = 50;
constexpr int maxcont = 101;  // contour points of one VDContour command
constexpr int unitin = 5;
constexpr int unitout = 6;
constexpr int unitsave = 7;

// A stream whose writes append to a string: the engine's reports, kept until
// the Python side takes them.  Nothing here calls Python.
ssize_t append(void *cookie, const char *buf, size_t size) {
    static_cast<std::string *>(cookie)->append(buf, size);
    return static_cast<ssize_t>(size);
}

FILE *textstream(std::string *text) {
    cookie_io_functions_t io{};
    io.write = append;
    return fopencookie(text, "w", io);
}

// What the trampoline needs for one command.
struct Call {
    PyObject *fcn;   // the user function: x -> float
    PyObject *grad;  // x -> sequence of n derivatives, or null
    PyObject *x;     // the array the functions are shown, n values
    double *xbuf;    // its data
    int n;
    // Points the engine evaluated while scanning one parameter: the scan's
    // own grid, recorded as the engine asks for it.
    int scanpar = 0;  // external number, 0 when not scanning
    std::vector<double> *scanx = nullptr;
    std::vector<double> *scanf = nullptr;
};

// The vd_fcn the engine calls.  A Python exception leaves as the C++
// exception error_already_set: the executor ends the command with status 5,
// gives the engine back the state the command found and lets it through.
void trampoline(int, double *grad, double *fval, const double *xval, int iflag, void *userarg) {
    Call &c = *static_cast<Call *>(userarg);
    if (iflag == 2 && !c.grad)
        throw py::value_error(
            "the engine asks for first derivatives (IFLAG 2), but this Engine has no gradient "
            "function: Engine(fcn, grad=...)");
    std::memcpy(c.xbuf, xval, sizeof(double) * static_cast<size_t>(c.n));
    PyObject *r = PyObject_CallOneArg(c.fcn, c.x);
    if (!r) throw py::error_already_set();
    const double f = PyFloat_AsDouble(r);
    Py_DECREF(r);
    if (f == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    *fval = f;
    if (c.scanpar > 0 && iflag == 4) {
        c.scanx->push_back(xval[c.scanpar - 1]);
        c.scanf->push_back(f);
    }
    if (iflag == 2) {
        py::object g = py::reinterpret_steal<py::object>(PyObject_CallOneArg(c.grad, c.x));
        if (!g) throw py::error_already_set();
        auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(g);
        if (!a) throw py::type_error("the gradient must be a sequence of numbers");
        if (a.ndim() != 1 || a.shape(0) != c.n)
            throw py::value_error("the gradient must have one value per parameter (" +
                                  std::to_string(c.n) + ")");
        std::memcpy(grad, a.data(), sizeof(double) * static_cast<size_t>(c.n));
    }
}

#if VELDAN_HAVE_BATCH
// The batch evaluator of an engine given a map: map(fcn, points) returns
// the values of fcn at the points, in their order, however it computes them
// (Executor.map, a cluster's map and gather, ...).  Each point is an array
// of its own, so that the calls may run side by side.  A Python exception
// goes to the engine as the failure of the whole batch.
int mapbatch(int npt, int, const double *xval, double *fval, int iflag, vd_fcn, void *userarg,
             void *batcharg) {
    const Call &c = *static_cast<const Call *>(userarg);
    py::list pts(npt);
    for (int p = 0; p < npt; ++p) {
        py::array_t<double> a(c.n);
        std::memcpy(a.mutable_data(), xval + static_cast<size_t>(maxpar) * p,
                    sizeof(double) * static_cast<size_t>(c.n));
        pts[p] = std::move(a);
    }
    py::object res = py::reinterpret_borrow<py::object>(static_cast<PyObject *>(batcharg))(
        py::handle(c.fcn), pts);
    int p = 0;
    for (py::handle v : res) {
        if (p == npt) throw py::value_error("the map gave more values than there are points");
        const double f = PyFloat_AsDouble(v.ptr());
        if (f == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        fval[p++] = f;
    }
    if (p < npt) throw py::value_error("the map gave fewer values than there are points");
    // A scan's grid, evaluated as a batch: recorded as the trampoline
    // records the points it evaluates one by one, in the grid's order.
    if (c.scanpar > 0 && iflag == 4) {
        for (int q = 0; q < npt; ++q) {
            c.scanx->push_back(xval[static_cast<size_t>(maxpar) * q + c.scanpar - 1]);
            c.scanf->push_back(fval[q]);
        }
    }
    return 0;
}
#endif

// What the residual trampolines need for one least-squares fit.
struct LsqCall {
    PyObject *resid;  // x -> residuals (m values)
    PyObject *jac;    // x -> Jacobian (m x n), or null
    PyObject *x;      // the read-only array the functions are shown
    double *xbuf;
    int n;
    int nres;
    PyObject *map = nullptr;  // the engine's map, for the Jacobian's columns
    // A residual vector the map computed, handed to the engine's own
    // function at its point (see mapresid).
    const py::array_t<double> *pending = nullptr;
    // The residuals the function gave last, released only when it gives the
    // next.  Released at once, they join the temporaries the function has
    // just freed at the top of the heap, into a free block larger than the
    // allocator keeps: it gives the pages back to the system after every
    // call and faults them in again, zeroed, in the next (at 10^6 residuals
    // of a numpy function, a third of its time).
    py::object last;
};

// Complex values are refused, not cast: numpy's cast drops the imaginary
// parts, and the fit would minimize another sum of squares than the cost's.
void refuse_complex(py::handle o, const char *what) {
    if (py::isinstance<py::array>(o) && py::reinterpret_borrow<py::array>(o).dtype().kind() == 'c')
        throw py::type_error(std::string(what) + " must be real numbers, not complex");
}

// Residuals as a 1-D array of doubles; their count is the caller's to check.
py::array_t<double> residual_array(py::handle r) {
    refuse_complex(r, "the residuals");
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(r);
    if (!a) throw py::type_error("the residuals must be a sequence of numbers");
    if (a.ndim() != 1) throw py::value_error("the residuals must be one-dimensional");
    return a;
}

// The residuals the engine asks for: computed by the Python function at x,
// or the ones the map computed for this point.  Returns their number, which
// the engine compares with the fit's: a function whose count changes ends
// the fit with the engine's message.
int pyresid(int, int nres, double *r, const double *xval, void *userarg) {
    LsqCall &c = *static_cast<LsqCall *>(userarg);
    py::array_t<double> a;
    if (c.pending != nullptr) {
        a = *c.pending;
        c.pending = nullptr;
    } else {
        std::memcpy(c.xbuf, xval, sizeof(double) * static_cast<size_t>(c.n));
        PyObject *res = PyObject_CallOneArg(c.resid, c.x);
        if (!res) throw py::error_already_set();
        a = residual_array(py::reinterpret_steal<py::object>(res));
    }
    const py::ssize_t k = a.shape(0);
    if (k != nres) return k > INT_MAX ? INT_MAX : static_cast<int>(k);
    std::memcpy(r, a.data(), sizeof(double) * static_cast<size_t>(nres));
    c.last = std::move(a);
    return nres;
}

// The Jacobian: an array of shape (m, n), n the values the functions are
// shown; the engine takes it column by column.
int pyjac(int ncol, int nres, double *jac, const double *xval, void *userarg) {
    LsqCall &c = *static_cast<LsqCall *>(userarg);
    std::memcpy(c.xbuf, xval, sizeof(double) * static_cast<size_t>(c.n));
    PyObject *res = PyObject_CallOneArg(c.jac, c.x);
    if (!res) throw py::error_already_set();
    py::object o = py::reinterpret_steal<py::object>(res);
    refuse_complex(o, "the Jacobian");
    auto a = py::array_t<double, py::array::forcecast>::ensure(o);
    if (!a) throw py::type_error("the Jacobian must be an array of numbers");
    if (a.ndim() != 2 || a.shape(0) != nres || a.shape(1) != c.n)
        throw py::value_error("the Jacobian must have shape (" + std::to_string(nres) + ", " +
                              std::to_string(c.n) + "): one row per residual, one column per " +
                              "parameter; it has shape " + std::string(py::str(o.attr("shape"))));
    // Column by column into the engine's buffer: a Fortran-ordered array
    // is copied a column at a time; a C-ordered one (numpy's default) is
    // read once, row by row, each row's values going to their columns.
    const int nc = ncol < c.n ? ncol : c.n;
    const size_t m = static_cast<size_t>(nres);
    const auto *buf = reinterpret_cast<const char *>(a.data());
    const py::ssize_t s0 = a.strides(0), s1 = a.strides(1);
    if (s0 == static_cast<py::ssize_t>(sizeof(double))) {
        for (int k = 0; k < nc; ++k)
            std::memcpy(jac + static_cast<size_t>(k) * m, buf + k * s1, sizeof(double) * m);
    } else {
        for (size_t i = 0; i < m; ++i) {
            const char *row = buf + static_cast<py::ssize_t>(i) * s0;
            for (int k = 0; k < nc; ++k) {
                double v;
                std::memcpy(&v, row + k * s1, sizeof v);
                jac[static_cast<size_t>(k) * m + i] = v;
            }
        }
    }
    return nres;
}

#if VELDAN_HAVE_BATCH
// The batch evaluator of a least-squares fit on an engine given a map: the
// map computes the residuals of every point of the Jacobian's batch
// (map(residuals, points), in their order), and each vector is then handed
// to the engine's own function at its point, one after the other in this
// thread, which stores it where the fit looks for it.
int mapresid(int npt, int npar, const double *xval, double *fval, int iflag, vd_fcn fcn,
             void *userarg, void *batcharg) {
    LsqCall &c = *static_cast<LsqCall *>(batcharg);
    py::list pts(npt);
    for (int p = 0; p < npt; ++p) {
        py::array_t<double> a(c.n);
        std::memcpy(a.mutable_data(), xval + static_cast<size_t>(maxpar) * p,
                    sizeof(double) * static_cast<size_t>(c.n));
        pts[p] = std::move(a);
    }
    py::object res = py::reinterpret_borrow<py::object>(c.map)(py::handle(c.resid), pts);
    std::vector<py::array_t<double>> got;
    for (py::handle v : res) {
        if (static_cast<int>(got.size()) == npt)
            throw py::value_error("the map gave more values than there are points");
        got.push_back(residual_array(v));
    }
    if (static_cast<int>(got.size()) < npt)
        throw py::value_error("the map gave fewer values than there are points");
    double grad[maxpar] = {};
    for (int p = 0; p < npt; ++p) {
        c.pending = &got[static_cast<size_t>(p)];
        fcn(npar, grad, &fval[p], xval + static_cast<size_t>(maxpar) * p, iflag, userarg);
        c.pending = nullptr;
    }
    return 0;
}
#endif

// MINOS with the parameters' analyses as tasks through a Python map:
// map(run, items) must give, in their order, run(item) for every item; an
// item is (task bytes, fcn, grad, n), and run is the package's task runner,
// which a worker process imports by name.  The bytes come first: a tuple
// that starts with a callable is a task to a dask graph, not a value.
struct MinosMap {
    PyObject *map;
    PyObject *run;
    PyObject *fcn;
    PyObject *grad;
    int n;
};

// The parameter a task or result block is for (its bytes may come from
// anywhere: read, not cast).
int blockpar(const char *block) {
    std::int32_t ipar = 0;
    std::memcpy(&ipar, block + 8, sizeof ipar);
    return ipar;
}

int mapminos(int ntask, const void *tasks, void *results, size_t size, vd_fcn, void *,
             void *maparg) {
    const MinosMap &m = *static_cast<const MinosMap *>(maparg);
    const char *in = static_cast<const char *>(tasks);
    py::list items(ntask);
    for (int k = 0; k < ntask; ++k) {
        items[static_cast<size_t>(k)] = py::make_tuple(
            py::bytes(in + static_cast<size_t>(k) * size, size),
            py::reinterpret_borrow<py::object>(m.fcn),
            m.grad ? py::reinterpret_borrow<py::object>(m.grad) : py::object(py::none()), m.n);
    }
    py::object res =
        py::reinterpret_borrow<py::object>(m.map)(py::reinterpret_borrow<py::object>(m.run), items);
    char *out = static_cast<char *>(results);
    int k = 0;
    for (py::handle r : res) {
        if (k == ntask)
            throw py::value_error("the map gave more results than there are MINOS tasks (" +
                                  std::to_string(ntask) + ")");
        if (!PyBytes_Check(r.ptr()) || static_cast<size_t>(PyBytes_Size(r.ptr())) != size)
            throw py::type_error("the map's result " + std::to_string(k) +
                                 " is not the bytes of a MINOS task's result");
        const char *b = PyBytes_AsString(r.ptr());
        if (blockpar(b) != blockpar(in + static_cast<size_t>(k) * size))
            throw py::value_error("the map's result " + std::to_string(k) +
                                  " belongs to another task: the map must keep the order of its "
                                  "items");
        std::memcpy(out + static_cast<size_t>(k) * size, b, size);
        ++k;
    }
    if (k < ntask)
        throw py::value_error("the map gave " + std::to_string(k) + " results for " +
                              std::to_string(ntask) + " MINOS tasks");
    return 0;
}

// The user function of a task run without the interpreter lock: it takes
// the lock for each call.
void lockedfcn(int npar, double *grad, double *fval, const double *xval, int iflag, void *userarg) {
    py::gil_scoped_acquire gil;
    trampoline(npar, grad, fval, xval, iflag, userarg);
}

// One MINOS task (see MinosMap): the result block's bytes.
py::bytes minostask(py::object fcn, py::object grad, int n, py::bytes task) {
    const std::string t = task;
    if (t.size() != vdmnsz() || n < 0 || n > maxpar)
        throw py::value_error("not a MINOS task of this build of veldan");
    py::array_t<double> x(maxpar);
    double *xbuf = x.mutable_data();
    std::memset(xbuf, 0, sizeof(double) * maxpar);
    py::array_t<double> v({static_cast<py::ssize_t>(n)}, {sizeof(double)}, xbuf, x);
    v.attr("flags").attr("writeable") = false;
    Call c{};
    c.fcn = fcn.ptr();
    c.grad = grad.is_none() ? nullptr : grad.ptr();
    c.n = n;
    c.x = v.ptr();
    c.xbuf = xbuf;
    std::string r(t.size(), '\0');
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = vdmnrt(t.data(), r.data(), &lockedfcn, &c);
    }
    if (rc == 1) throw py::value_error("not a MINOS task of this build of veldan");
    if (rc != 0) throw std::bad_alloc();
    return py::bytes(r);
}

class Core {
  public:
    Core() {
        eng_ = vdenew();
        if (!eng_) throw std::bad_alloc();
        out_ = textstream(&text_);
        save_ = textstream(&saved_);
        in_ = std::fopen("/dev/null", "r");
        if (!out_ || !save_ || !in_) {
            close();
            throw std::runtime_error("cannot make the engine's output streams");
        }
        Use use(*this);
        // No command of an object ever waits on the terminal.
        vdattach(unitin, in_);
        vdattach(unitout, out_);
        vdattach(unitsave, save_);
        vdinit(unitin, unitout, unitsave);
    }
    ~Core() { close(); }
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    void title(const std::string &t) {
        Use use(*this);
        vdseti(t.c_str());
    }

    // vdparm; returns its error flag.  lower = upper = 0: no limits.
    int define(int parno, const std::string &name, double value, double step, double lower,
               double upper) {
        Use use(*this);
        int err = 0;
        vdparm(parno, name.c_str(), value, step, &lower, &upper, &err);
        if (err == 0 && parno > extent_) extent_ = parno;
        return err;
    }

    // One command on fcn (None: no user function); returns vdexcm's status.
    int command(const std::string &cmd, const std::vector<double> &args, py::object fcn,
                py::object grad) {
        Use use(*this);
        Call c = call(fcn, grad);
        int err = 0;
        vdexcm(fcn.is_none() ? nullptr : &trampoline, cmd.c_str(), args.data(),
               static_cast<int>(args.size()), &err, &c);
        return err;
    }

    // The error matrix from the gradients grad gives (vdhesg); returns its
    // status.
    int hesse_gradient(py::object fcn, py::object grad) {
        Use use(*this);
        Call c = call(fcn, grad);
        int err = 0;
        vdhesg(&trampoline, &err, &c);
        return err;
    }

    // A least-squares fit (vdlsqf) of the residuals resid (x -> nres values)
    // with the Jacobian jac (x -> nres x n array) or None; returns vdlsqf's
    // status.  With a map the Jacobian's columns go through it.
    int least_squares(py::object resid, py::object jac, int nres, int maxcalls, double tolerance) {
        Use use(*this);
        py::object none = py::none();
        Call base = call(resid, none);
        LsqCall c{};
        c.resid = resid.ptr();
        c.jac = jac.is_none() ? nullptr : jac.ptr();
        c.x = base.x;
        c.xbuf = base.xbuf;
        c.n = extent_;
        c.nres = nres;
#if VELDAN_HAVE_BATCH
        // The engine's batches go to the residuals' map for the time of the
        // fit, and back to the map of values afterwards, however it ends.
        struct Hook {
            py::object &map;
            bool on;
            explicit Hook(py::object &m, LsqCall &c) : map(m), on(m && !m.is_none()) {
                if (!on) return;
                c.map = map.ptr();
                vdbtch(&mapresid, &c);
            }
            ~Hook() {
                if (on) vdbtch(&mapbatch, map.ptr());
            }
        } hook(map_, c);
#endif
        int err = 0;
        vdlsqf(&pyresid, c.jac ? &pyjac : nullptr, nres, maxcalls, tolerance, &err, &c);
        return err;
    }

    // MINOs with args, the parameters' analyses run by map (see MinosMap);
    // returns vdmnpa's status.
    int minos_map(const std::vector<double> &args, py::object fcn, py::object grad, py::object map,
                  py::object run) {
        Use use(*this);
        Call c = call(fcn, grad);
        MinosMap m{map.ptr(), run.ptr(), fcn.ptr(), c.grad, extent_};
        int err = 0;
        vdmnpa(&trampoline, args.data(), static_cast<int>(args.size()), 0, &mapminos, &m, &err, &c);
        return err;
    }

    // SCAn of one parameter: the status and the points the engine evaluated
    // along it, in the order it evaluated them.
    std::tuple<int, py::array_t<double>, py::array_t<double>> scan(int parno, int npts, double from,
                                                                   double to, py::object fcn,
                                                                   py::object grad) {
        Use use(*this);
        std::vector<double> xs, fs;
        Call c = call(fcn, grad);
        c.scanpar = parno;
        c.scanx = &xs;
        c.scanf = &fs;
        const double args[4] = {double(parno), double(npts), from, to};
        int err = 0;
        vdexcm(&trampoline, "SCAN", args, 4, &err, &c);
        return {err, py::array_t<double>(xs.size(), xs.data()),
                py::array_t<double>(fs.size(), fs.data())};
    }

    // VDContour through vdcpts: status, number found and the points.
    std::tuple<int, int, py::array_t<double>, py::array_t<double>> contour(int parx, int pary,
                                                                           int npts, py::object fcn,
                                                                           py::object grad) {
        Use use(*this);
        Call c = call(fcn, grad);
        double x[maxcont], y[maxcont];
        int nfound = 0, err = 0;
        vdcpts(&trampoline, parx, pary, npts, x, y, maxcont, &nfound, &err, &c);
        const size_t n = nfound > 0 ? static_cast<size_t>(nfound) : 0;
        return {err, nfound, py::array_t<double>(n, x), py::array_t<double>(n, y)};
    }

    // Every defined parameter 1..extent: (number, name, value, error, lower,
    // upper, internal, eplus, eminus, gcc), internal 0 when fixed or
    // constant, -1 when undefined.
    py::list params() {
        Use use(*this);
        py::list out;
        for (int k = 1; k <= extent_; ++k) {
            char name[11];
            double value = 0, error = 0, lower = 0, upper = 0;
            int other = -1;
            vdpout(k, name, 10, &value, &error, &lower, &upper, &other);
            name[10] = '\0';
            std::string s(name);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            double ep = 0, em = 0, epar = 0, gcc = 0;
            vderrs(k, &ep, &em, &epar, &gcc);
            out.append(py::make_tuple(k, s, value, error, lower, upper, other, ep, em, gcc));
        }
        return out;
    }

    // vdpflg of every parameter 1..extent: bit 1 at a limit, 2 and 4 the
    // positive and negative MINOS error beyond a limit.
    std::vector<int> pflags() {
        Use use(*this);
        std::vector<int> out;
        for (int k = 1; k <= extent_; ++k) out.push_back(vdpflg(k));
        return out;
    }

    // A new engine holding a copy of this one's state (vdecpy), with units
    // and streams of its own; nothing it reports from then on reaches this
    // one.  No map: the caller sets one.
    std::unique_ptr<Core> clone() {
        auto c = std::make_unique<Core>();
        {
            Use use(*this);
            if (vdecpy(c->eng_) != 0) throw std::runtime_error("the engine could not be copied");
        }
        c->extent_ = extent_;
        c->take_text();  // the banner of its own start
        return c;
    }

    // The covariance matrix of the variable parameters, in the order of
    // their external numbers (which is the internal order).
    py::array_t<double> covariance() {
        Use use(*this);
        int nvar = 0;
        for (int k = 1; k <= maxvar; ++k) {
            int other = -1;
            vdpout(-k, nullptr, 0, nullptr, nullptr, nullptr, nullptr, &other);
            if (other == -1) break;
            nvar = k;
        }
        py::array_t<double> m({nvar, nvar});
        if (nvar > 0) {
            std::vector<double> e(static_cast<size_t>(nvar) * nvar, 0.0);
            vdemat(e.data(), nvar);
            auto r = m.mutable_unchecked<2>();
            for (int j = 0; j < nvar; ++j)
                for (int i = 0; i < nvar; ++i) r(i, j) = e[static_cast<size_t>(j) * nvar + i];
        }
        return m;
    }

    // The status read-back.
    py::dict status() {
        Use use(*this);
        vd_status st;
        vdstat(&st);
        py::dict d;
        d["amin"] = st.amin;
        d["edm"] = st.edm;
        d["up"] = st.up;
        d["nvar"] = st.nvar;
        d["ndef"] = st.ndef;
        d["covstat"] = st.covstat;
        d["minstat"] = st.minstat;
        d["ncalls"] = st.ncalls;
        d["ncallscmd"] = st.ncallscmd;
        d["cstatus"] = std::string(st.cstatus);
        d["fromop"] = std::string(st.fromop);
        return d;
    }

    // vdsavf and vdload: their status and message.
    std::tuple<int, std::string> save_file(const std::string &path) {
        Use use(*this);
        char msg[512] = "";
        const int r = vdsavf(path.c_str(), msg, sizeof msg);
        return {r, std::string(msg)};
    }

    std::tuple<int, std::string> load(const std::string &path) {
        Use use(*this);
        char msg[512] = "";
        const int r = vdload(path.c_str(), msg, sizeof msg);
        if (r == 0) {
            // The file's parameters replace every earlier one.
            vd_status st;
            vdstat(&st);
            extent_ = st.nuext;
        }
        return {r, std::string(msg)};
    }

    // The engine's batches evaluated through map, or (None) one by one.
    // False when the library has no batch evaluator.
    bool set_map(py::object map) {
#if VELDAN_HAVE_BATCH
        Use use(*this);
        map_ = map;
        vdbtch(map_.is_none() ? nullptr : &mapbatch, map_.ptr());
        return true;
#else
        (void)map;
        return false;
#endif
    }

    // The reports written since the last call, taken away.
    std::string take_text() {
        Use use(*this);
        std::fflush(out_);
        std::string t;
        t.swap(text_);
        return t;
    }

    std::string take_saved() {
        Use use(*this);
        std::fflush(save_);
        std::string t;
        t.swap(saved_);
        return t;
    }

    // For the benchmark: seconds per call of the user function through the
    // trampoline, as the engine calls it, at the current values; reps calls.
    double time_calls(py::object fcn, int reps) {
        double xval[maxpar];
        {
            Use use(*this);
            for (int k = 1; k <= extent_; ++k)
                vdpout(k, nullptr, 0, &xval[k - 1], nullptr, nullptr, nullptr, nullptr);
        }
        py::object none = py::none();
        Call c = call(fcn, none);
        double grad[maxpar] = {};
        double f = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) trampoline(extent_, grad, &f, xval, 4, &c);
        const auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(t1 - t0).count() / reps;
    }

    int extent() const {
        return extent_;
    }
    bool busy() const {
        return busy_;
    }

  private:
    // The engine current for one method, and busy: a user function that
    // calls back into the engine whose command it serves is refused instead
    // of running a command inside a command of the same engine.
    struct Use {
        Core &core;
        vd_engine *prev;
        explicit Use(Core &c) : core(c), prev(vdecur()) {
            // busy_ and owner_ change only with the interpreter lock held.
            if (core.busy_ && core.owner_ == std::this_thread::get_id())
                throw std::runtime_error(
                    "this engine is running a command: its user function cannot use it");
            if (core.busy_) throw std::runtime_error("this engine is in use in another thread");
            const int r = vdeuse(core.eng_);
            if (r == 1) throw std::runtime_error("this engine is in use in another thread");
            if (r != 0) throw std::bad_alloc();
            core.busy_ = true;
            core.owner_ = std::this_thread::get_id();
        }
        ~Use() {
            core.busy_ = false;
            vdeuse(prev);
        }
    };

    Call call(py::object &fcn, py::object &grad) {
        if (!xbuf_) {
            x_ = py::array_t<double>(maxpar);
            xbuf_ = x_.mutable_data();
            std::memset(xbuf_, 0, sizeof(double) * maxpar);
        }
        if (!view_ || viewlen_ != extent_) {
            // A read-only view of the first n values, shown to the functions
            // on every call: the values are copied in, no array is made.
            py::array_t<double> v({static_cast<py::ssize_t>(extent_)}, {sizeof(double)}, xbuf_, x_);
            v.attr("flags").attr("writeable") = false;
            view_ = v;
            viewlen_ = extent_;
        }
        Call c{};
        c.fcn = fcn.is_none() ? nullptr : fcn.ptr();
        c.grad = grad.is_none() ? nullptr : grad.ptr();
        c.n = extent_;
        c.x = view_.ptr();
        c.xbuf = xbuf_;
        return c;
    }

    void close() {
        if (eng_) {
            vd_engine *prev = vdecur();
            if (vdeuse(eng_) == 0) {
                vdclose(unitin);
                vdclose(unitout);
                vdclose(unitsave);
                vdeuse(prev == eng_ ? nullptr : prev);
                if (vdedel(eng_) == 0) eng_ = nullptr;
            }
        }
        // An engine left alive (current in another thread) still writes to
        // the streams: they go with it.
        if (eng_) return;
        if (out_) std::fclose(out_);
        if (save_) std::fclose(save_);
        if (in_) std::fclose(in_);
        out_ = save_ = in_ = nullptr;
    }

    vd_engine *eng_ = nullptr;
    FILE *out_ = nullptr;
    FILE *save_ = nullptr;
    FILE *in_ = nullptr;
    std::string text_, saved_;
    int extent_ = 0;
    bool busy_ = false;
    std::thread::id owner_;
    py::object map_;
    py::array_t<double> x_;
    double *xbuf_ = nullptr;
    py::object view_;
    int viewlen_ = -1;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The engine behind veldan.Engine; use the package, not this module.";
    m.attr("maxpar") = maxpar;
    m.attr("maxvar") = maxvar;
    m.attr("has_batch") = bool(VELDAN_HAVE_BATCH);
    m.attr("version") = VELDAN_VERSION;
    m.def("minos_task", &minostask);
    py::class_<Core>(m, "Core")
        .def(py::init<>())
        .def("title", &Core::title)
        .def("define", &Core::define)
        .def("command", &Core::command, py::arg("command"), py::arg("args"), py::arg("fcn"),
             py::arg("grad"))
        .def("hesse_gradient", &Core::hesse_gradient, py::arg("fcn"), py::arg("grad"))
        .def("least_squares", &Core::least_squares, py::arg("resid"), py::arg("jac"),
             py::arg("nres"), py::arg("maxcalls"), py::arg("tolerance"))
        .def("minos_map", &Core::minos_map)
        .def("scan", &Core::scan)
        .def("contour", &Core::contour)
        .def("params", &Core::params)
        .def("covariance", &Core::covariance)
        .def("status", &Core::status)
        .def("take_text", &Core::take_text)
        .def("take_saved", &Core::take_saved)
        .def("time_calls", &Core::time_calls)
        .def("save_file", &Core::save_file)
        .def("set_map", &Core::set_map)
        .def("load", &Core::load)
        .def("pflags", &Core::pflags)
        .def("clone", &Core::clone)
        .def_property_readonly("extent", &Core::extent)
        .def_property_readonly("busy", &Core::busy);
}
