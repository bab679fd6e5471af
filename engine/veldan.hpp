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
// Engine statuses are returned, never thrown.  The engine state is global, so
// everything here is a free function working on it; the user function must
// not throw.
#ifndef VELDAN_VELDAN_HPP
#define VELDAN_VELDAN_HPP

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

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
// parameter number defined through define() since init().
inline int &extent() {
    static int n = 0;
    return n;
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
    vdinit(unitin, unitout, unitsave);
    detail::extent() = 0;
}

// The title of the problem (50 characters are kept).
inline void title(std::string_view text) {
    char buf[51];
    detail::copyz(buf, text);
    vdseti(buf);
}

// Define parameter parno: a step <= 0 makes a constant, lower = upper = 0
// means no limits.  False when the engine refused the definition.
inline bool define(int parno, std::string_view name, double value, double step, double lower = 0,
                   double upper = 0) {
    char buf[11];
    detail::copyz(buf, name);
    int err = 0;
    vdparm(parno, buf, value, step, &lower, &upper, &err);
    if (err == 0 && parno > detail::extent()) detail::extent() = parno;
    return err == 0;
}

// Run one command with its numeric arguments on the user function fcn.
template <Function F>
Status run(std::string_view command, F &&fcn, std::span<const double> args = {}) {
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

}  // namespace veldan::api

#endif  // VELDAN_VELDAN_HPP
