// Veldan for C++20 callers: a thin layer over the C interface of vdlib.h and
// nothing else.  Parameters are defined by number, commands run with any
// callable as the user function, results are read back as plain structs, and
// numbered output units are connected for the lifetime of an object.
//
//     veldan::api::init();
//     veldan::api::define(1, "slope", 1.0, 0.1);
//     auto chi2 = [&](std::span<const double> x) { return ...; };
//     veldan::api::Status s = veldan::api::run("MIGRAD", chi2);
//     veldan::api::Param p = veldan::api::param(1);
//
// Engine statuses are returned, never thrown; save() and load(), which have
// a reason to tell, throw std::runtime_error with it.  What would change an
// engine from inside the user function of a command running on it (init,
// title, define, run, load) throws std::logic_error: the user function may
// read that engine, and use another one.  The free functions work on the
// calling thread's current engine (see vdeuse); an Engine object owns an
// engine of its own, quiet unless asked otherwise:
//
//     veldan::api::Engine fit;                 // no banner, no output
//     fit.define(1, "slope", 1.0, 0.1);
//     fit.run("MIGRAD", chi2);
//
// A user function that throws ends its command (Status::abandoned, the state
// as the command found it) and the exception reaches the caller of run().
#ifndef VELDAN_VELDAN_HPP
#define VELDAN_VELDAN_HPP

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vdlib.h"

namespace veldan::api {

inline constexpr int maxpar = 100;  // external parameter numbers 1..100
inline constexpr int maxvar = 50;   // at most 50 of them variable at a time

// The status of one command, as vdexcm returns it.
enum class Status : int {
    done = 0,       // carried out
    blank = 1,      // blank command
    refused = 3,    // unknown command or unusable argument
    missed = 4,     // goal not reached: no convergence, call limit, ...
    abandoned = 5,  // the user function threw (run() passes the exception on)
    end = 10,       // END
    exit = 11,      // EXIt or STOp
    returned = 12,  // RETurn
};

// One parameter as the engine holds it now.  internal is 0 for a constant or
// fixed parameter; an undefined one has defined false, both numbers -1, the
// name "undefined" and all values 0.
struct Param {
    bool defined = false;
    int external = -1;
    int internal = -1;
    std::string name;
    double value = 0, error = 0;  // error: the parabolic error
    double lower = 0, upper = 0;  // the limits, both 0 when there are none
};

// The MINOS errors (0 until MINOS has run), the parabolic error and the
// global correlation coefficient of one variable parameter; all 0 otherwise.
struct Errors {
    double plus = 0, minus = 0, parabolic = 0, global = 0;
};

namespace detail {

// The number of external values the user function is shown: the highest
// parameter number the current engine has defined, by whatever route.
inline int extent() {
    vd_status st;
    vdstat(&st);
    return st.nuext;
}

// Copy a text into a NUL-terminated buffer of N - 1 characters at most.
template <std::size_t N>
void copyz(char (&buf)[N], std::string_view text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

template <class F>
struct Call {
    F *fn;
    std::size_t n;
};

template <class F>
inline constexpr bool with_gradient =
    std::is_invocable_r_v<double, F &, std::span<const double>, std::span<double>, int>;

template <class F>
inline constexpr bool value_only = std::is_invocable_r_v<double, F &, std::span<const double>>;

// The vd_fcn the engine calls; userarg is the Call above.
template <class F>
void trampoline(int, double *grad, double *fval, const double *xval, int iflag, void *userarg) {
    const Call<F> &c = *static_cast<const Call<F> *>(userarg);
    if constexpr (with_gradient<F>)
        *fval = (*c.fn)(std::span<const double>(xval, c.n), std::span<double>(grad, c.n), iflag);
    else
        *fval = (*c.fn)(std::span<const double>(xval, c.n));
}

// Refuse what would change the current engine while it runs a command (the
// caller is its user function): see vdbusy.
inline void notbusy(const char *what) {
    if (vdbusy())
        throw std::logic_error(std::string("veldan::api::") + what +
                               ": the engine is running a command, and its user function cannot "
                               "change it");
}

// What the residual and Jacobian trampolines see through userarg.
template <class R, class J>
struct LsqCall {
    R *resid;
    J *jac;  // null: no Jacobian
    std::size_t n;
};

template <class R>
inline constexpr bool counts_residuals =
    std::is_convertible_v<std::invoke_result_t<R &, std::span<const double>, std::span<double>>,
                          int>;

// A residual or Jacobian callable: it returns the number it filled, or
// fills them all.
template <class R>
int fill(R &fn, std::size_t n, const double *x, double *out, std::size_t len, int nres) {
    if constexpr (counts_residuals<R>) {
        return fn(std::span<const double>(x, n), std::span<double>(out, len));
    } else {
        fn(std::span<const double>(x, n), std::span<double>(out, len));
        return nres;
    }
}

template <class R, class J>
int resid_trampoline(int, int nres, double *r, const double *x, void *userarg) {
    const LsqCall<R, J> &c = *static_cast<const LsqCall<R, J> *>(userarg);
    return fill(*c.resid, c.n, x, r, static_cast<std::size_t>(nres), nres);
}

template <class R, class J>
int jac_trampoline(int ncol, int nres, double *jac, const double *x, void *userarg) {
    const LsqCall<R, J> &c = *static_cast<const LsqCall<R, J> *>(userarg);
    return fill(*c.jac, c.n, x, jac,
                static_cast<std::size_t>(nres) * static_cast<std::size_t>(ncol), nres);
}

// Give a unit back to its default: 5, 6 and 0 the standard streams, any
// other unit unconnected.
inline void reconnect(int unit) {
    vdclose(unit);
    if (unit == 5) vdattach(5, stdin);
    if (unit == 6) vdattach(6, stdout);
    if (unit == 0) vdattach(0, stderr);
}

}  // namespace detail

// A user function: double(std::span<const double> x), or, to supply first
// derivatives (SET GRAdient), double(std::span<const double> x,
// std::span<double> grad, int iflag).  x[k-1] is external parameter k.
template <class F>
concept Function = detail::with_gradient<F> || detail::value_only<F>;

// Start afresh: vdinit with the input, output and save units.
inline void init(int unitin = 5, int unitout = 6, int unitsave = 7) {
    detail::notbusy("init");
    vdinit(unitin, unitout, unitsave);
}

// The title of the problem (50 characters are kept).
inline void title(std::string_view text) {
    detail::notbusy("title");
    char buf[51];
    detail::copyz(buf, text);
    vdseti(buf);
}

// Define parameter parno: a step <= 0 makes a constant, lower = upper = 0
// means no limits.  False when the engine refused the definition.
inline bool define(int parno, std::string_view name, double value, double step, double lower = 0,
                   double upper = 0) {
    detail::notbusy("define");
    char buf[11];
    detail::copyz(buf, name);
    int err = 0;
    vdparm(parno, buf, value, step, &lower, &upper, &err);
    return err == 0;
}

// Run one command with its numeric arguments on the user function fcn.
// Throws std::logic_error from inside the user function of a command running
// on the same engine.
template <Function F>
Status run(std::string_view command, F &&fcn, std::span<const double> args = {}) {
    detail::notbusy("run");
    using Fn = std::remove_reference_t<F>;
    detail::Call<Fn> call{&fcn, static_cast<std::size_t>(detail::extent())};
    const std::string text(command);
    int err = 0;
    vdexcm(&detail::trampoline<Fn>, text.c_str(), args.data(), static_cast<int>(args.size()), &err,
           &call);
    return static_cast<Status>(err);
}

template <Function F>
Status run(std::string_view command, F &&fcn, std::initializer_list<double> args) {
    return run(command, fcn, std::span<const double>(args.begin(), args.size()));
}

// The command MINOS with args (call limit, up to six parameter numbers; none
// for all variable parameters), each named parameter's analysis on a copy of
// the engine, `threads` of them at once (vdmnpa; 0 or 1: one after another).
// A caller declares fcn thread-safe by asking for more than one thread: it
// is then called from several threads at once, each with its own values.
// Each parameter's errors are those of MINOS run for it alone; a lower
// minimum sends the command back to the sequential MINOS (see vdmnpa).
template <Function F>
Status minos_parallel(F &&fcn, int threads, std::span<const double> args = {}) {
    detail::notbusy("minos_parallel");
    using Fn = std::remove_reference_t<F>;
    detail::Call<Fn> call{&fcn, static_cast<std::size_t>(detail::extent())};
    int err = 0;
    vdmnpa(&detail::trampoline<Fn>, args.data(), static_cast<int>(args.size()), threads, nullptr,
           nullptr, &err, &call);
    return static_cast<Status>(err);
}

// A residual function for least_squares(): void(std::span<const double> x,
// std::span<double> r) fills the residuals r (each already divided by its
// error) at the parameter values x (x[k-1] is external parameter k), or
// int(...) fills them and returns how many it filled.  A Jacobian has the
// same form, with r the derivatives d r_i / d x_k at r[(k-1) nres + (i-1)]
// for every parameter k up to the highest defined.
template <class R>
concept Residuals = std::is_invocable_v<R &, std::span<const double>, std::span<double>>;

// Fit by least squares (vdlsqf): F = the sum of the nres squared residuals
// minimized by Levenberg-Marquardt on the engine's parameters, their limits,
// fixed ones and constants; maxcalls and tolerance 0 for the defaults.
// Afterwards the engine holds the fit as after MIGRAD; the commands that
// follow take sum_of_squares(resid, nres) as their user function.  An
// exception thrown by the residuals ends the fit (Status::abandoned, the
// engine as the fit found it) and is passed on.  From the user function of
// a command running on this engine it throws std::logic_error.
template <Residuals R>
Status least_squares(R &&resid, int nres, int maxcalls = 0, double tolerance = 0) {
    detail::notbusy("least_squares");
    using Fn = std::remove_reference_t<R>;
    detail::LsqCall<Fn, Fn> call{&resid, nullptr, static_cast<std::size_t>(detail::extent())};
    int err = 0;
    vdlsqf(&detail::resid_trampoline<Fn, Fn>, nullptr, nres, maxcalls, tolerance, &err, &call);
    return static_cast<Status>(err);
}

// The same with the residuals' Jacobian jac (see Residuals).
template <Residuals R, Residuals J>
Status least_squares(R &&resid, J &&jac, int nres, int maxcalls = 0, double tolerance = 0) {
    detail::notbusy("least_squares");
    using Fn = std::remove_reference_t<R>;
    using Jn = std::remove_reference_t<J>;
    detail::LsqCall<Fn, Jn> call{&resid, &jac, static_cast<std::size_t>(detail::extent())};
    int err = 0;
    vdlsqf(&detail::resid_trampoline<Fn, Jn>, &detail::jac_trampoline<Fn, Jn>, nres, maxcalls,
           tolerance, &err, &call);
    return static_cast<Status>(err);
}

// The sum of squares of a residual function as a user function for run():
// summed by the engine (vdrssq) exactly as least_squares() sums them, so
// that HESSE, MINOS, SCAN and the contours after a fit start from its
// minimum to the last bit.  NaN when the function gives another count.
// Holds a reference to resid, which must outlive it.
template <Residuals R>
class SumOfSquares {
  public:
    SumOfSquares(R &resid, int nres) : resid_(&resid), nres_(nres) {}
    double operator()(std::span<const double> x) const {
        detail::LsqCall<R, R> call{resid_, nullptr, x.size()};
        vd_residuals rs{&detail::resid_trampoline<R, R>, nres_, &call};
        double f = 0;
        vdrssq(0, nullptr, &f, x.data(), 4, &rs);
        return f;
    }

  private:
    R *resid_;
    int nres_;
};

template <Residuals R>
SumOfSquares<R> sum_of_squares(R &resid, int nres) {
    return SumOfSquares<R>(resid, nres);
}

// Parameter parno: > 0 an external number, < 0 minus an internal number.
inline Param param(int parno) {
    char buf[11];
    Param p;
    int other = -1;
    vdpout(parno, buf, 10, &p.value, &p.error, &p.lower, &p.upper, &other);
    buf[10] = '\0';
    std::string_view name(buf);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    p.name = name;
    p.defined = other != -1;
    if (p.defined) {
        p.external = parno > 0 ? parno : other;
        p.internal = parno > 0 ? other : -parno;
    }
    return p;
}

// The errors of parameter parno (numbered as for param()).
inline Errors errors(int parno) {
    Errors e;
    vderrs(parno, &e.plus, &e.minus, &e.parabolic, &e.global);
    return e;
}

// What the engine knows of the fit (vdstat): amin and edm are NaN while
// there is none; covstat 0 not calculated, 1 diagonal approximation, 2 forced
// positive-definite, 3 accurate; minstat 1 converged, -1 failed, 0
// undetermined.
struct FitStatus {
    double amin = 0, edm = 0, up = 0;
    int nvar = 0, ndef = 0;
    int nuext = 0;  // highest parameter number defined: the values FCN may use
    int covstat = 0, minstat = 0;
    int ncalls = 0, ncallscmd = 0;  // in total, and by the last command
    std::string cstatus, fromop;    // trailing blanks cut

    // A converged minimum with an accurate matrix: its errors can be trusted.
    // A forced positive-definite matrix (covstat 2) is not valid.
    bool valid() const { return minstat == 1 && covstat == 3; }
};

inline FitStatus status() {
    vd_status s;
    vdstat(&s);
    FitStatus f;
    f.amin = s.amin;
    f.edm = s.edm;
    f.up = s.up;
    f.nvar = s.nvar;
    f.ndef = s.ndef;
    f.nuext = s.nuext;
    f.covstat = s.covstat;
    f.minstat = s.minstat;
    f.ncalls = s.ncalls;
    f.ncallscmd = s.ncallscmd;
    f.cstatus = s.cstatus;
    f.fromop = s.fromop;
    return f;
}

// The number of variable parameters.
inline int variables() {
    int n = 0;
    while (n < maxvar && param(-(n + 1)).defined) ++n;
    return n;
}

// The covariance matrix in external coordinates, rows and columns in the
// order of the internal numbers, column by column into emat with leading
// dimension ndim (emat needs ndim * ndim elements).  Returns the order m of
// the matrix written, min(variables(), ndim), or 0 when emat is too small;
// the rest of emat is 0, and so is all of it while the engine has no matrix.
inline int covariance(std::span<double> emat, int ndim) {
    if (ndim < 1 || emat.size() < static_cast<std::size_t>(ndim) * static_cast<std::size_t>(ndim))
        return 0;
    for (double &v : emat) v = 0;
    vdemat(emat.data(), ndim);
    const int n = variables();
    return n < ndim ? n : ndim;
}

namespace detail {

// A file name for the C routines, which take it up to its first NUL.
inline std::string cpath(std::string_view path) {
    if (path.find('\0') != std::string_view::npos)
        throw std::runtime_error("the file name holds a NUL character");
    return std::string(path);
}

inline constexpr int msgmax = 1400;  // room for a reason naming a long file

}  // namespace detail

// SAVe to a new file at path (vdsavf): the save unit is connected to it for
// this one save and given back its own file afterwards, nothing is asked on
// the input unit, and an existing file is never overwritten.  Throws
// std::runtime_error with the reason when the file could not be created or
// written (an incomplete file is removed).
inline void save(std::string_view path) {
    const std::string p = detail::cpath(path);
    char msg[detail::msgmax];
    if (vdsavf(p.c_str(), msg, detail::msgmax) != 0) throw std::runtime_error(msg);
}

// Read a save file back (vdload): the parameters, title and error matrix it
// holds replace the engine's, and the user function is shown every
// parameter the file defines.  Returns what was loaded, as vdload says it
// (whether with an error matrix, and whether that can be one).  A bad or
// cut file changes nothing and throws std::runtime_error with the line and
// the fault.
inline std::string load(std::string_view path) {
    detail::notbusy("load");
    const std::string p = detail::cpath(path);
    char msg[detail::msgmax];
    if (vdload(p.c_str(), msg, detail::msgmax) != 0) throw std::runtime_error(msg);
    return msg;
}

// Evaluate the independent calls of the current engine's commands (the
// gradient's steps, HESSE's points) with n worker threads, or one by one in
// the calling thread with n = 0, the default; the results are the same bits
// either way.  With workers the user function is called from several threads
// at once and must be reentrant.  False when n is out of range (1..256).
inline bool workers(int n) {
    return vdwork(n) == 0;
}

// The current engine's workers (0: one by one, or a batch evaluator).
inline int workers() {
    return vdwcnt();
}

// Hand the current engine's batches of independent calls to a batch
// evaluator (see vd_batch in vdlib.h); null goes back to one by one.
inline void evaluator(vd_batch batch, void *batcharg) {
    vdbtch(batch, batcharg);
}

// A unit connected to a file for the lifetime of the object; afterwards the
// file is closed and the unit back to its default.
class FileUnit {
  public:
    FileUnit(int unit, std::string_view path, std::string_view mode = "w") : unit_(unit) {
        const std::string p(path), m(mode);
        status_ = vdopen(unit, p.c_str(), m.c_str());
    }
    ~FileUnit() {
        if (status_ == 0) detail::reconnect(unit_);
    }
    FileUnit(const FileUnit &) = delete;
    FileUnit &operator=(const FileUnit &) = delete;

    int status() const { return status_; }  // vdopen's: 0 connected
    explicit operator bool() const { return status_ == 0; }

  private:
    int unit_;
    int status_;
};

// A unit whose lines are kept in memory (open_memstream) for the lifetime of
// the object; afterwards the unit is back to its default.
class BufferUnit {
  public:
    explicit BufferUnit(int unit) : unit_(unit) {
        fp_ = open_memstream(&buf_, &size_);
        status_ = fp_ ? vdattach(unit, fp_) : 4;
    }
    ~BufferUnit() {
        if (status_ == 0) detail::reconnect(unit_);
        if (fp_) std::fclose(fp_);
        std::free(buf_);
    }
    BufferUnit(const BufferUnit &) = delete;
    BufferUnit &operator=(const BufferUnit &) = delete;

    int status() const { return status_; }  // vdattach's: 0 attached
    explicit operator bool() const { return status_ == 0; }

    // Everything written so far; valid until the next write.
    std::string_view text() {
        if (!fp_ || std::fflush(fp_) != 0 || !buf_) return {};
        return {buf_, size_};
    }

  private:
    int unit_;
    int status_;
    std::FILE *fp_ = nullptr;
    char *buf_ = nullptr;
    std::size_t size_ = 0;
};

// Where an Engine's reports go.
enum class Output {
    quiet,     // nowhere: no banner, print level -1, lines dropped
    memory,    // into a buffer read with Engine::output(): no banner, print level -1
    terminal,  // standard output, banner and default print level, as vdinit gives
};

// One engine of its own (vdenew), independent of the thread's default engine
// and of every other Engine: two objects used alternately give the results of
// two programs run one after the other.  Every method makes the engine
// current for its duration and then restores the engine that was current, so
// an Engine may be used inside the user function of another.  An object is
// used by one thread at a time; methods called while another thread is inside
// one of its methods throw std::runtime_error.
//
// Input comes from an empty stream: no command of an Engine ever waits on
// the terminal.  The units are the engine's own: 5 input, 6 output, 7 save.
class Engine {
  public:
    explicit Engine(Output out = Output::quiet) : out_(out) {
        e_ = vdenew();
        if (!e_) throw std::bad_alloc();
        null_ = std::fopen("/dev/null", "w+");
        if (out_ == Output::memory) mem_ = open_memstream(&buf_, &size_);
        if (!null_ || (out_ == Output::memory && !mem_)) {
            release();
            throw std::runtime_error("veldan::api::Engine: cannot open the output streams");
        }
        start();
    }
    ~Engine() { release(); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    Engine(Engine &&o) noexcept { take(o); }
    Engine &operator=(Engine &&o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }

    // Start afresh (vdinit), keeping the output choice; the buffer of a
    // memory engine is kept too.
    void init() {
        Current c(e_);
        detail::notbusy("Engine::init");
        start_current();
    }

    // The title of the problem (50 characters are kept).
    void title(std::string_view text) {
        Current c(e_);
        api::title(text);
    }

    // This engine's independent calls with n worker threads, or one by one
    // (n = 0, the default), as workers() sets them; the user function must
    // then be reentrant.  The setting stays through init().
    bool workers(int n) {
        Current c(e_);
        return api::workers(n);
    }
    int workers() {
        Current c(e_);
        return api::workers();
    }
    // This engine's batches to a caller's batch evaluator, as evaluator().
    void evaluator(vd_batch batch, void *batcharg) {
        Current c(e_);
        api::evaluator(batch, batcharg);
    }

    // Define parameter parno as define() does, with two more checks the
    // engine does not make: the name must fit the engine's 10 characters
    // (trailing blanks aside), and no other parameter may have the same name.
    // A refused name throws std::invalid_argument; false when the engine
    // refused the definition.
    bool define(int parno, std::string_view name, double value, double step, double lower = 0,
                double upper = 0) {
        Current c(e_);
        detail::notbusy("Engine::define");
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.size() > 10)
            throw std::invalid_argument("parameter name '" + std::string(name) +
                                        "' is longer than 10 characters");
        for (int k = 1, n = detail::extent(); k <= n; ++k) {
            if (k == parno) continue;
            const Param p = api::param(k);
            if (p.defined && p.name == name)
                throw std::invalid_argument("parameter name '" + std::string(name) +
                                            "' is already the name of parameter " +
                                            std::to_string(k));
        }
        return api::define(parno, name, value, step, lower, upper);
    }

    // Run one command on the user function fcn (see run()).  An exception
    // thrown by fcn ends the command, which leaves the engine as the command
    // found it, and is passed on.
    template <Function F>
    Status run(std::string_view command, F &&fcn, std::span<const double> args = {}) {
        Current c(e_);
        return api::run(command, fcn, args);
    }
    template <Function F>
    Status run(std::string_view command, F &&fcn, std::initializer_list<double> args) {
        return run(command, fcn, std::span<const double>(args.begin(), args.size()));
    }

    // MINOS with the parameters' analyses on `threads` threads (see
    // minos_parallel()); more than one declares fcn thread-safe.
    template <Function F>
    Status minos_parallel(F &&fcn, int threads, std::span<const double> args = {}) {
        Current c(e_);
        return api::minos_parallel(fcn, threads, args);
    }

    // Fit by least squares (see least_squares()); the commands after it take
    // sum_of_squares(resid, nres) as their user function.
    template <Residuals R>
    Status least_squares(R &&resid, int nres, int maxcalls = 0, double tolerance = 0) {
        Current c(e_);
        detail::notbusy("Engine::least_squares");
        return api::least_squares(resid, nres, maxcalls, tolerance);
    }
    template <Residuals R, Residuals J>
    Status least_squares(R &&resid, J &&jac, int nres, int maxcalls = 0, double tolerance = 0) {
        Current c(e_);
        detail::notbusy("Engine::least_squares");
        return api::least_squares(resid, jac, nres, maxcalls, tolerance);
    }

    Param param(int parno) {
        Current c(e_);
        return api::param(parno);
    }
    Errors errors(int parno) {
        Current c(e_);
        return api::errors(parno);
    }
    int variables() {
        Current c(e_);
        return api::variables();
    }
    int covariance(std::span<double> emat, int ndim) {
        Current c(e_);
        return api::covariance(emat, ndim);
    }
    // What the engine knows of the fit (see status()); valid() tells a
    // converged fit with an accurate matrix.
    FitStatus status() {
        Current c(e_);
        return api::status();
    }

    // SAVe to a new file, and read a save file back (see save() and load()).
    void save(std::string_view path) {
        Current c(e_);
        api::save(path);
    }
    std::string load(std::string_view path) {
        Current c(e_);
        return api::load(path);
    }

    // The reports written so far by a memory engine (empty otherwise).
    std::string output() {
        if (!mem_ || std::fflush(mem_) != 0 || !buf_) return {};
        return std::string(buf_, size_);
    }
    // Forget the reports kept so far.
    void clear_output() {
        if (!mem_) return;
        Current c(e_);
        std::fclose(mem_);
        std::free(buf_);
        buf_ = nullptr;
        size_ = 0;
        mem_ = open_memstream(&buf_, &size_);
        // Out of memory: the reports are dropped rather than lost in a file.
        vdattach(6, mem_ ? mem_ : null_);
    }

    // The engine, for the C routines: make it current with vdeuse first.
    vd_engine *handle() const { return e_; }

  private:
    // The engine made current for one method, the previous one restored.
    class Current {
      public:
        explicit Current(vd_engine *e) : prev_(vdecur()) {
            if (vdeuse(e) != 0)
                throw std::runtime_error(
                    "veldan::api::Engine: the engine is in use in another "
                    "thread");
        }
        ~Current() { vdeuse(prev_); }
        Current(const Current &) = delete;
        Current &operator=(const Current &) = delete;

      private:
        vd_engine *prev_;
    };

    void start() {
        Current c(e_);
        start_current();
    }

    // vdinit with the banner sent to the null stream unless the engine
    // prints on the terminal, then the chosen output connected.
    void start_current() {
        vdattach(5, null_);
        if (out_ == Output::terminal) {
            vdinit(5, 6, 7);
            return;
        }
        vdattach(6, null_);
        vdinit(5, 6, 7);
        const double level = -1;
        int err = 0;
        vdexcm(nullptr, "SET PRINTOUT", &level, 1, &err, nullptr);
        if (mem_) vdattach(6, mem_);
    }

    void release() {
        // An engine that cannot go now (current in another thread, or
        // destroyed from the user function of its own command) still writes
        // to the streams: they go with it, never before it.
        if (e_ && vdedel(e_) != 0) {
            e_ = nullptr;
            null_ = mem_ = nullptr;
            buf_ = nullptr;
            size_ = 0;
            return;
        }
        if (null_) std::fclose(null_);
        if (mem_) std::fclose(mem_);
        std::free(buf_);
        e_ = nullptr;
        null_ = mem_ = nullptr;
        buf_ = nullptr;
        size_ = 0;
    }
    void take(Engine &o) {
        out_ = o.out_;
        e_ = std::exchange(o.e_, nullptr);
        null_ = std::exchange(o.null_, nullptr);
        mem_ = std::exchange(o.mem_, nullptr);
        buf_ = std::exchange(o.buf_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }

    Output out_ = Output::quiet;
    vd_engine *e_ = nullptr;
    std::FILE *null_ = nullptr;  // the empty input, and the quiet output
    std::FILE *mem_ = nullptr;   // a memory engine's reports
    char *buf_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace veldan::api

#endif  // VELDAN_VELDAN_HPP
