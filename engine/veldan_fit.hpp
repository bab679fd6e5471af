// Veldan for C++20 fitters: an engine bound to a function or a cost,
// parameters by name, a method per command, and results that say what makes
// a fit doubtful.  Header-only, over the facade of veldan.hpp (its Engine
// owns the engine; nothing else is kept anywhere, so one fit::Engine per
// thread is all the thread-safety there is to know).
//
//     fit::LeastSquares cost(x, y, 0.1, [](double x, double a, double b) {
//         return a + b * x; }, {"a", "b"});
//     fit::Engine e(cost);              // quiet; UP from the cost
//     e.define("a", 0.0).define("b", 1.0, 0.1);
//     fit::Result r = e.migrad();       // r.valid(), r.problems
//     std::cout << r << '\n' << e;      // the status line, the parameters
//     double b = e["b"].value, db = e["b"].error;
//
// A command the engine refuses throws CommandError with the engine's words;
// a doubtful fit is a Result to check (its problems name the causes), or a
// FitError with throw_on_problem.  An exception thrown by the user function
// ends its command (the engine as the command found it) and reaches the
// caller.  The command-language facade (veldan::api) is the lower level.
#ifndef VELDAN_VELDAN_FIT_HPP
#define VELDAN_VELDAN_FIT_HPP

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include <version>

#include "vdlib.h"
#include "veldan.hpp"
#include "veldan_cost.hpp"

#if defined(__cpp_lib_format)
#include <format>
#endif

namespace veldan::fit {

// Where an Engine's reports go: nowhere (print level -1), kept as text
// (Engine::text()), or to standard output; the engine's banner never.
enum class Output { quiet, text, terminal };

// The call limit and tolerance of one command (0: the engine's defaults),
// and whether a doubtful result throws FitError instead of being returned.
struct Options {
    int maxcalls = 0;
    double tolerance = 0;
    bool throw_on_problem = false;
};

// How a parameter is defined besides its value and step: limits (both or
// neither), and fixed from the start.
struct DefineOptions {
    std::optional<double> lower{}, upper{};
    bool fixed = false;
};

// The state of the error matrix.
enum class Matrix_quality { none = 0, approximate = 1, forced_posdef = 2, accurate = 3 };

// What makes a fit doubtful; each Problem also says it in words, those of
// the Python module's FitWarning.
enum class Cause {
    not_converged,       // the minimization did not converge
    call_limit,          // it stopped at its call limit
    forced_posdef,       // the error matrix was forced positive-definite
    approximate_matrix,  // the error matrix is only an approximation
    no_matrix,           // there is no error matrix
    edm_above_target,    // MIGRAD ended with the EDM above its target
    at_limit,            // variable parameters at one of their limits
    minos_call_limit,    // MINOS gave up at its call limit
    minos_at_limit,      // a MINOS interval is cut by a limit
    minos_failed,        // a MINOS error failed
};

inline const char *to_string(Cause c) {
    switch (c) {
        case Cause::not_converged:
            return "not converged";
        case Cause::call_limit:
            return "call limit";
        case Cause::forced_posdef:
            return "forced positive-definite matrix";
        case Cause::approximate_matrix:
            return "approximate matrix";
        case Cause::no_matrix:
            return "no matrix";
        case Cause::edm_above_target:
            return "EDM above target";
        case Cause::at_limit:
            return "at limit";
        case Cause::minos_call_limit:
            return "MINOS call limit";
        case Cause::minos_at_limit:
            return "MINOS at limit";
        case Cause::minos_failed:
            return "MINOS failed";
    }
    return "?";
}

struct Problem {
    Cause cause;
    std::vector<std::string> parameters;  // the parameters concerned, if any
    std::string text;                     // in words
};

// The engine's status after a command.
struct Result {
    std::string command;  // "MIGRAD", "HESSE", ... ("" for a read-back)
    api::Status status = api::Status::done;
    double minimum = std::numeric_limits<double>::quiet_NaN();
    double edm = std::numeric_limits<double>::quiet_NaN(), up = 1;  // NaN while there is none
    int nvar = 0, ndef = 0;
    int covstat = 0, minstat = 0;  // as api::FitStatus
    int ncalls = 0, ncalls_command = 0;
    std::string cstatus, fromop;     // "CONVERGED", "MIGRAD", ...
    std::vector<std::string> names;  // every parameter, by number
    std::vector<double> values, errors;
    std::optional<double> edm_target;  // what the last MIGRAD aimed below
    bool call_limit = false;
    std::vector<std::string> at_limit, minos_at_limit, minos_failed;
    std::vector<Problem> problems;

    // A converged minimum with an accurate error matrix.
    bool valid() const { return minstat == 1 && covstat == 3; }
    bool converged() const { return minstat == 1; }
    bool accurate() const { return covstat == 3; }
    bool forced_posdef() const { return covstat == 2; }
    bool edm_above_target() const { return edm_target && edm > *edm_target; }
    bool doubtful() const { return !problems.empty(); }
    Matrix_quality matrix() const { return static_cast<Matrix_quality>(covstat); }
    bool has(Cause c) const {
        return std::any_of(problems.begin(), problems.end(),
                           [c](const Problem &p) { return p.cause == c; });
    }
};

// How a MINOS error stands.
enum class Minos_status { not_run, valid, at_limit, failed };

inline const char *to_string(Minos_status s) {
    switch (s) {
        case Minos_status::not_run:
            return "not run";
        case Minos_status::valid:
            return "valid";
        case Minos_status::at_limit:
            return "at limit";
        case Minos_status::failed:
            return "failed";
    }
    return "?";
}

// One parameter as the engine holds it now.
struct Param {
    int number = 0;  // external, 1 for the first
    std::string name;
    double value = 0, error = 0;  // error: parabolic, 0 when fixed or constant
    std::optional<double> lower{}, upper{};
    bool fixed = false, constant = false;
    // The MINOS errors (<= 0 and >= 0): 0 while not run, NaN for a side
    // cut by a limit or failed.
    double minos_lower = 0, minos_upper = 0;
    double global_cc = 0;
    bool at_limit = false;
    Minos_status minos_lower_status = Minos_status::not_run;
    Minos_status minos_upper_status = Minos_status::not_run;

    bool variable() const { return !(fixed || constant); }
};

// Values by name, in the order of the parameters' numbers.
struct NamedValues {
    std::vector<std::string> names;
    std::vector<double> values;

    std::size_t size() const { return names.size(); }
    double operator[](std::size_t i) const { return values.at(i); }
    double operator[](std::string_view name) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return values[i];
        throw std::out_of_range("no parameter named '" + std::string(name) + "'");
    }
};

// A square matrix of the variable parameters with their names, rows and
// columns in the order of the parameters' numbers.
class Matrix {
  public:
    Matrix() = default;
    Matrix(std::vector<std::string> names, std::vector<double> rows)
        : names_(std::move(names)), v_(std::move(rows)) {}

    std::size_t size() const { return names_.size(); }
    const std::vector<std::string> &names() const { return names_; }
    // The values row by row.
    std::span<const double> values() const { return v_; }
    double operator()(std::size_t i, std::size_t j) const {
        if (i >= size() || j >= size()) throw std::out_of_range("matrix index out of range");
        return v_[i * size() + j];
    }
    double operator()(std::string_view a, std::string_view b) const {
        return (*this)(pos(a), pos(b));
    }

    // values(i, j) / sqrt(values(i, i) values(j, j)); 0 where a diagonal
    // element is 0.
    Matrix correlation() const {
        const std::size_t n = size();
        std::vector<double> r(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const double d = std::sqrt(std::fabs(v_[i * n + i]) * std::fabs(v_[j * n + j]));
                const double c = v_[i * n + j] / d;
                r[i * n + j] = std::isfinite(c) ? c : 0.0;
            }
        return Matrix(names_, std::move(r));
    }

  private:
    std::size_t pos(std::string_view name) const {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return i;
        throw std::out_of_range("no variable parameter named '" + std::string(name) +
                                "' in the matrix");
    }
    std::vector<std::string> names_;
    std::vector<double> v_;
};

// The points of a SCAn, in increasing order of the parameter.
struct Scan {
    std::vector<double> x, f;
    api::Status status = api::Status::done;
};

// The points of a contour, in order around the curve.
struct Contour {
    std::vector<double> x, y;
    api::Status status = api::Status::done;
};

// A command the engine refused, with its own words.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A doubtful fit when the caller asked for an exception.
class FitError : public std::runtime_error {
  public:
    FitError(const std::string &what, Result r) : std::runtime_error(what), result_(std::move(r)) {}
    const Result &result() const { return result_; }

  private:
    Result result_;
};

namespace detail {

inline constexpr int namelen = 10;

inline void check_name(std::string_view name, const char *what = "a parameter name") {
    const std::string n(name);
    if (name.find_first_not_of(' ') == std::string_view::npos)
        throw std::invalid_argument(std::string(what) + " must not be blank");
    if (name.back() == ' ')
        throw std::invalid_argument("parameter name '" + n + "' ends in blanks");
    if (name.size() > static_cast<std::size_t>(namelen))
        throw std::invalid_argument("parameter name '" + n + "' is longer than 10 characters");
    for (char c : name)
        if (c < 0x20 || c > 0x7e)
            throw std::invalid_argument("parameter name '" + n +
                                        "' holds characters that cannot be printed");
}

inline void finite(const char *what, std::string_view name, double v) {
    if (!std::isfinite(v))
        throw std::invalid_argument(std::string(what) + " of '" + std::string(name) +
                                    "' must be finite");
}

// The engine made current for one read, the previous one restored.
class Use {
  public:
    explicit Use(vd_engine *e) : prev_(vdecur()) {
        if (vdeuse(e) != 0)
            throw std::runtime_error("veldan::fit::Engine: the engine is in use in another thread");
    }
    ~Use() { vdeuse(prev_); }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;

  private:
    vd_engine *prev_;
};

inline std::string strip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    std::size_t b = s.find_first_not_of(" \n");
    return b == std::string::npos ? std::string() : s.substr(b);
}

inline std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

inline std::string fmt(const char *pattern, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, v);
    return buf;
}

inline std::string join(const std::vector<std::string> &v, const char *sep = ", ") {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + v[i];
    return s;
}

// What the last MINOS left of one parameter's errors: when the engine's
// numbers still match, a 0 error it left is a failed one.
struct MinosRan {
    bool set = false;
    double ep = 0, em = 0;
    int flags = 0;
};

}  // namespace detail

// A user function the Engine takes: a cost (veldan_cost.hpp, or any type
// with names() and errordef()), whose parameters bind by name, or a plain
// function of the parameter values in the order of definition, as
// veldan::api takes it (with or without a gradient).
template <class F>
concept Fittable = Cost<F> || api::Function<F>;

// What names a parameter.
template <class S>
concept NameLike = std::convertible_to<const S &, std::string_view>;

// One fit of a function or cost over named parameters, with an engine of
// its own (see veldan::api::Engine); used by one thread at a time.  It keeps
// its own copy of the function or cost (a cost's data stay the caller's:
// see veldan_cost.hpp); function() reads it.
template <Fittable F>
class Engine {
  public:
    explicit Engine(F fcn, Output out = Output::quiet)
        : eng_(api::Output::memory), fcn_(std::move(fcn)), out_(out) {
        if constexpr (Cost<F>) {
            const auto names = fcn_.names();
            cost_names_.assign(names.begin(), names.end());
            for (const std::string &n : cost_names_)
                detail::check_name(n, "a name of the cost's parameters");
            for (std::size_t i = 0; i < cost_names_.size(); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (cost_names_[i] == cost_names_[j])
                        throw std::invalid_argument("the cost names parameter '" + cost_names_[i] +
                                                    "' twice");
            if (cost_names_.size() > static_cast<std::size_t>(api::maxpar))
                throw std::invalid_argument("an engine holds at most 100 parameters");
        }
        if constexpr (GradientCost<F>) grad_ = fcn_.has_gradient();
        if (out_ != Output::quiet) exec("SET PRINTOUT", {1.0});
        if constexpr (Cost<F>) {
            const double up = static_cast<double>(fcn_.errordef());
            if (up != 1) exec("SET ERRDEF", {up});
        }
    }

    // Start values by name, defined with the default steps (see define()).
    Engine(F fcn, std::initializer_list<std::pair<std::string_view, double>> values,
           Output out = Output::quiet)
        : Engine(std::move(fcn), out) {
        for (const auto &[name, value] : values) define(name, value);
    }

    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    Engine(Engine &&) = default;
    Engine &operator=(Engine &&) = default;

    // -- parameters -------------------------------------------------------

    // Define a parameter: at most 10 printable characters, with a cost one
    // of its names (definitions in any order bind by name); step 0 makes a
    // constant; by default the step is 10% of the value, or 0.1 for 0.
    // Throws std::invalid_argument for an unknown name, a name defined
    // already (change it with set_value, set_limits, fix or release), a bad
    // value, step or limits, or a definition the engine refuses.
    Engine &define(std::string_view name, double value, DefineOptions opts = {}) {
        const double step = 0.1 * std::fabs(value);
        return define(name, value, step != 0 ? step : 0.1, opts);
    }
    Engine &define(std::string_view name, double value, double step, DefineOptions opts = {}) {
        detail::check_name(name);
        const std::string n(name);
        if (has_cost() && std::find(cost_names_.begin(), cost_names_.end(), n) == cost_names_.end())
            throw std::invalid_argument("the cost has no parameter '" + n +
                                        "'; its parameters are " + detail::join(cost_names_));
        if (find(n) > 0)
            throw std::invalid_argument("parameter '" + n +
                                        "' is defined already: change it with set_value, "
                                        "set_limits, fix or release");
        detail::finite("the start value", n, value);
        detail::finite("the step", n, step);
        if (step < 0) throw std::invalid_argument("the step of '" + n + "' must not be negative");
        double lo = 0, hi = 0;
        if (opts.lower.has_value() != opts.upper.has_value())
            throw std::invalid_argument("the limits of '" + n +
                                        "' must be given both or neither (lower and upper)");
        if (opts.lower) {
            lo = *opts.lower;
            hi = *opts.upper;
            detail::finite("the lower limit", n, lo);
            detail::finite("the upper limit", n, hi);
            if (!(lo < hi))
                throw std::invalid_argument("the limits of '" + n + "' must have lower < upper");
        }
        int number = 0;
        if (has_cost()) {
            number = static_cast<int>(std::find(cost_names_.begin(), cost_names_.end(), n) -
                                      cost_names_.begin()) +
                     1;
        } else {
            // After the highest number in use (a loaded file may leave gaps).
            number = static_cast<int>(byno_.size()) + 1;
            if (number > api::maxpar)
                throw std::invalid_argument("an engine holds at most 100 parameters");
        }
        bool ok = false;
        try {
            ok = eng_.define(number, n, value, step, lo, hi);
        } catch (...) {
            flush();
            throw;
        }
        flush();
        if (!ok)
            throw std::invalid_argument("the engine refused parameter '" + n +
                                        "': " + detail::strip(last_));
        if (byno_.size() < static_cast<std::size_t>(number)) {
            byno_.resize(static_cast<std::size_t>(number));
            constant_.resize(static_cast<std::size_t>(number));
        }
        byno_[number - 1] = n;
        constant_[number - 1] = step == 0;
        clear_minos();
        if (opts.fixed) fix(n);
        return *this;
    }

    // The external number of a parameter (1 for the first); throws
    // std::out_of_range for a name that is not defined.
    int number(std::string_view name) const {
        const int k = find(name);
        if (k == 0) throw std::out_of_range("no parameter named '" + std::string(name) + "'");
        return k;
    }

    // The defined parameters' names, in the order of their numbers.
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (const std::string &s : byno_)
            if (!s.empty()) v.push_back(s);
        return v;
    }

    // Every parameter, in the order of the numbers.
    std::vector<Param> params() const {
        detail::Use use(eng_.handle());
        std::vector<Param> out;
        for (std::size_t i = 0; i < byno_.size(); ++i)
            if (!byno_[i].empty()) out.push_back(read(static_cast<int>(i) + 1));
        return out;
    }

    // One parameter: e["mean"].value, .error, .minos_upper, .lower, .fixed ...
    Param param(std::string_view name) const {
        const int k = number(name);
        detail::Use use(eng_.handle());
        return read(k);
    }
    Param operator[](std::string_view name) const { return param(name); }

    NamedValues values() const {
        NamedValues v;
        for (const Param &p : params()) {
            v.names.push_back(p.name);
            v.values.push_back(p.value);
        }
        return v;
    }
    // The parabolic errors.
    NamedValues errors() const {
        NamedValues v;
        for (const Param &p : params()) {
            v.names.push_back(p.name);
            v.values.push_back(p.error);
        }
        return v;
    }

    // FIX parameters at their values, RELease them, SET PARameter a value,
    // SET LIMits (none: no limits).  The Result is the status read back.
    template <NameLike... S>
    Result fix(std::string_view first, const S &...more) {
        return setter("FIX", {first, std::string_view(more)...});
    }
    template <NameLike... S>
    Result release(std::string_view first, const S &...more) {
        return setter("RELEASE", {first, std::string_view(more)...});
    }
    Result set_value(std::string_view name, double value) {
        detail::finite("the value", name, value);
        return checked("SET PARAMETER", {static_cast<double>(number(name)), value}, "");
    }
    Result set_limits(std::string_view name, double lower, double upper) {
        detail::finite("the lower limit", name, lower);
        detail::finite("the upper limit", name, upper);
        return checked("SET LIMITS", {static_cast<double>(number(name)), lower, upper}, "");
    }
    Result set_limits(std::string_view name) {
        return checked("SET LIMITS", {static_cast<double>(number(name))}, "");
    }

    // -- settings ---------------------------------------------------------

    // SET STRATEGY (0, 1 or 2), SET ERRDEF (UP), SET PRINTOUT (-1 to 3).
    void strategy(int level) { checked("SET STRATEGY", {static_cast<double>(level)}, ""); }
    void errordef(double up) { checked("SET ERRDEF", {up}, ""); }
    double errordef() const { return eng_.status().up; }
    void printlevel(int level) {
        if (level < -1 || level > 3)
            throw std::invalid_argument("the print level runs from -1 to 3");
        checked("SET PRINTOUT", {static_cast<double>(level)}, "");
    }
    void title(std::string_view text) {
        eng_.title(text);
        flush();
    }
    // SET GRAdient: the function's own first derivatives (a function of
    // (x, grad, iflag)), checked against the engine's unless check is false.
    void set_gradient(bool check = true) requires api::detail::with_gradient<F> {
        checked("SET GRADIENT", {check ? 0.0 : 1.0}, "");
    }
    // Independent evaluations with n worker threads (0: one by one); the
    // function must then be reentrant (every cost here is).
    bool workers(int n) { return eng_.workers(n); }

    // Throw FitError for every doubtful result, not only where asked.
    void throw_on_problems(bool on) { throw_ = on; }

    // -- commands ---------------------------------------------------------

    // MIGRAD: the variable-metric minimization (tolerance 0: 0.1 UP; it
    // converges when the EDM is below 0.001 of it).
    Result migrad(Options o = {}) { return minimizer("MIGRAD", o); }
    // MINImize: MIGRAD, falling back to SIMPLEX when it fails.
    Result minimize(Options o = {}) { return minimizer("MINIMIZE", o); }
    // SIMplex: the Nelder-Mead minimization (no error matrix).
    Result simplex(Options o = {}) {
        need_fcn();
        return result(exec("SIMPLEX", {double(o.maxcalls), o.tolerance}), "SIMPLEX", o);
    }
    // HESse: the error matrix from the second derivatives.
    Result hesse(Options o = {}) {
        need_fcn();
        return result(exec("HESSE", {double(o.maxcalls)}), "HESSE", o);
    }
    // SEEk: a Monte Carlo search for a lower minimum, devs parabolic errors
    // wide (0: 3).
    Result seek(Options o = {}, double devs = 0) {
        need_fcn();
        return result(exec("SEEK", {double(o.maxcalls), devs}), "SEEK", o);
    }
    // IMProve: a search for another, lower minimum (status missed when
    // none was found).
    Result improve(Options o = {}) {
        need_fcn();
        return result(exec("IMPROVE", {double(o.maxcalls)}), "IMPROVE", o);
    }

    // MINOs: the asymmetric errors of the named parameters, or of every
    // variable one; maxcalls is the limit of each inner minimization.
    Result minos(Options o = {}) { return minos_of({}, o); }
    Result minos(std::initializer_list<std::string_view> names, Options o = {}) {
        return minos_of(std::vector<std::string_view>(names), o);
    }
    template <NameLike... S>
    Result minos(std::string_view first, const S &...more) {
        return minos_of({first, std::string_view(more)...}, {});
    }

    // SCAn of one parameter, the others held where they are: npoints
    // points from lower to upper (both 0: the value plus and minus two
    // errors, or its limits).
    Scan scan(std::string_view name, int npoints = 41, double lower = 0, double upper = 0) {
        need_fcn();
        ensure_gradient();
        const int k = number(name);
        Scan s;
        std::vector<std::pair<double, double>> pts;
        auto rec = [&](std::span<const double> x, std::span<double> g, int iflag) {
            double f;
            if constexpr (api::detail::with_gradient<F> && !Cost<F>) {
                f = fcn_(x, g, iflag);
            } else {
                if (iflag == 2) gradient(x, g);
                f = value(x);
            }
            if (iflag == 4) pts.emplace_back(x[k - 1], f);
            return f;
        };
        api::Status st = api::Status::done;
        try {
            st = eng_.run("SCAN", rec, {double(k), double(npoints), lower, upper});
        } catch (...) {
            clear_minos();
            flush();
            throw;
        }
        clear_minos();
        flush();
        refused(st);
        std::stable_sort(pts.begin(), pts.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[x, f] : pts) {
            s.x.push_back(x);
            s.f.push_back(f);
        }
        s.status = st;
        return s;
    }

    // VDContour: npoints points (4 to 101) of the curve where the function,
    // minimized over the other parameters, is the minimum plus UP.
    Contour contour(std::string_view x, std::string_view y, int npoints = 20) {
        need_fcn();
        ensure_gradient();
        const int kx = number(x), ky = number(y);
        Contour c;
        double xs[101], ys[101];
        int nfound = 0, err = 0;
        try {
            with_fcn([&](auto &fn) {
                detail::Use use(eng_.handle());
                api::detail::notbusy("fit::Engine::contour");
                using Fn = std::remove_reference_t<decltype(fn)>;
                api::detail::Call<Fn> call{&fn, static_cast<std::size_t>(api::detail::extent())};
                vdcpts(&api::detail::trampoline<Fn>, kx, ky, npoints, xs, ys, 101, &nfound, &err,
                       &call);
            });
        } catch (...) {
            clear_minos();
            flush();
            throw;
        }
        clear_minos();
        flush();
        if (nfound < 0 || err == 3)
            throw CommandError(detail::strip(last_).empty() ? "VDContour refused its arguments"
                                                            : detail::strip(last_));
        c.x.assign(xs, xs + std::max(nfound, 0));
        c.y.assign(ys, ys + std::max(nfound, 0));
        c.status = static_cast<api::Status>(err);
        return c;
    }

    // Fit by least squares: the Levenberg-Marquardt minimizer (vdlsqf) on
    // the cost's residuals, with their Jacobian when the cost holds one,
    // finite differences otherwise (tolerance 0: the default 1e-12 of the
    // residual variance).  Afterwards the engine holds the fit as after
    // MIGRAD, and the other commands work on the cost itself.
    template <class G = F>
    Result least_squares(Options o = {}) {
        static_assert(ResidualCost<G>,
                      "least_squares needs a cost with residuals (LeastSquares, NormalConstraint "
                      "or a sum of them); a likelihood or a plain function has none: use migrad");
        if constexpr (ResidualCost<G>) return fit_residuals(o);
        return {};
    }

  private:
    Result fit_residuals(const Options &o) {
        need_fcn();
        const int nres = static_cast<int>(fcn_.ndata());
        const std::size_t nc = cost_names_.size();
        auto resid = [&](std::span<const double> x, std::span<double> r) {
            fcn_.residuals(x.first(std::min(nc, x.size())), r);
        };
        api::Status st = api::Status::done;
        try {
            bool done = false;
            if constexpr (JacobianCost<F>) {
                if (fcn_.has_jacobian()) {
                    auto j = [&](std::span<const double> x, std::span<double> out) {
                        fcn_.jacobian(x.first(std::min(nc, x.size())), out);
                    };
                    st = eng_.least_squares(resid, j, nres, o.maxcalls, o.tolerance);
                    done = true;
                }
            }
            if (!done) st = eng_.least_squares(resid, nres, o.maxcalls, o.tolerance);
        } catch (...) {
            clear_minos();
            flush();
            throw;
        }
        clear_minos();
        flush();
        return result(st, "LEASTSQ", o);
    }

  public:
    // Any command of the command language with its numeric arguments (a
    // parameter by its number(name)), as the facade runs it: no Result, no
    // problems.  Refusals come back as Status::refused.
    api::Status run(std::string_view command, std::initializer_list<double> args = {}) {
        return exec(command, args);
    }

    // -- results ----------------------------------------------------------

    // The status read back as a Result, with the problems it shows.
    Result status() const { return read_result(api::Status::done, ""); }

    // The covariance matrix of the variable parameters.
    Matrix covariance() const {
        const int n = eng_.variables();
        std::vector<double> e(static_cast<std::size_t>(n) * n, 0.0);
        if (n > 0) eng_.covariance(e, n);
        std::vector<std::string> names;
        for (const Param &p : params())
            if (p.variable()) names.push_back(p.name);
        names.resize(static_cast<std::size_t>(n));
        std::vector<double> rows(e.size());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) rows[i * n + j] = e[static_cast<std::size_t>(j) * n + i];
        return Matrix(std::move(names), std::move(rows));
    }
    Matrix correlation() const { return covariance().correlation(); }

    // -- files and text ---------------------------------------------------

    // SAVe to a new file (never overwriting one); throws std::runtime_error
    // with the reason.
    void save(std::string_view path) {
        try {
            eng_.save(path);
        } catch (...) {
            flush();
            throw;
        }
        flush();
    }
    // Read a save file back: its parameters replace this engine's (a
    // parameter fixed when saved comes back as a constant).  With a cost,
    // the file's parameters must be the cost's at their numbers
    // (std::invalid_argument otherwise, nothing changed).  UP and the other
    // settings stay as they are.  Returns what was loaded.
    std::string load(std::string_view path) {
        if (has_cost()) {
            api::Engine scratch;
            scratch.load(path);
            for (int k = 1; k <= api::maxpar; ++k) {
                const api::Param p = scratch.param(k);
                if (!p.defined) continue;
                const std::string want = static_cast<std::size_t>(k) <= cost_names_.size()
                                             ? cost_names_[k - 1]
                                             : std::string("none");
                if (want != p.name)
                    throw std::invalid_argument("'" + std::string(path) + "' defines parameter " +
                                                std::to_string(k) + " as '" + p.name +
                                                "', but the cost's parameter " + std::to_string(k) +
                                                " is '" + want + "'");
            }
        }
        std::string msg;
        try {
            msg = eng_.load(path);
        } catch (...) {
            flush();
            throw;
        }
        flush();
        byno_.clear();
        constant_.clear();
        clear_minos();
        grad_set_ = false;  // handed over again for the loaded parameters
        for (int k = 1; k <= api::maxpar; ++k) {
            const api::Param p = eng_.param(k);
            if (!p.defined) continue;
            byno_.resize(static_cast<std::size_t>(k));
            constant_.resize(static_cast<std::size_t>(k));
            byno_[k - 1] = p.name;
            constant_[k - 1] = p.internal == 0;
        }
        return msg;
    }

    // Everything the engine reported with Output::text, and what the last
    // call made it write, whatever the output.
    const std::string &text() const { return text_; }
    void clear_text() { text_.clear(); }
    const std::string &last_text() const { return last_; }

    const F &function() const { return fcn_; }
    // The facade's engine underneath, for the command language.
    api::Engine &lower() { return eng_; }

  private:
    bool has_cost() const { return !cost_names_.empty(); }

    int find(std::string_view name) const {
        for (std::size_t i = 0; i < byno_.size(); ++i)
            if (byno_[i] == name) return static_cast<int>(i) + 1;
        return 0;
    }

    double value(std::span<const double> x) const {
        if constexpr (Cost<F>)
            return static_cast<double>(fcn_(x.first(std::min(cost_names_.size(), x.size()))));
        else
            return static_cast<double>(fcn_(x));
    }

    void gradient(std::span<const double> x, std::span<double> g) const {
        if constexpr (GradientCost<F>) {
            const std::size_t n = std::min(cost_names_.size(), x.size());
            fcn_.gradient(x.first(n), g.first(n));
        }
    }

    // Hand the cost's own derivatives to the engine before the first command
    // that calls it (the engine checks them there, at the parameters'
    // values): a gradient that disagrees is an error that shows the check.
    void ensure_gradient() {
        if (!grad_ || grad_set_) return;
        grad_set_ = true;
        const api::Status st =
            with_fcn([&](auto &fn) { return eng_.run("SET GRADIENT", fn, {0.0}); });
        flush();
        refused(st);
        if (last_.find("DOES NOT ACCEPT DERIVATIVE") != std::string::npos) {
            grad_ = false;
            throw std::invalid_argument(
                "the cost's gradient disagrees with the engine's finite differences "
                "(its own derivatives are used from now on):\n" +
                detail::strip(last_));
        }
    }

    // Call g with the callable the engine is given: the plain function
    // itself, or the cost shown its own parameters.
    template <class G>
    decltype(auto) with_fcn(G &&g) {
        if constexpr (Cost<F>) {
            if constexpr (GradientCost<F>) {
                if (grad_) {
                    auto fn = [this](std::span<const double> x, std::span<double> grad, int iflag) {
                        if (iflag == 2) gradient(x, grad);
                        return value(x);
                    };
                    return g(fn);
                }
            }
            auto fn = [this](std::span<const double> x) { return value(x); };
            return g(fn);
        } else {
            return g(fcn_);
        }
    }

    void flush() {
        last_ = eng_.output();
        if (last_.empty()) return;
        eng_.clear_output();
        if (out_ == Output::terminal) {
            std::fwrite(last_.data(), 1, last_.size(), stdout);
            std::fflush(stdout);
        } else if (out_ == Output::text) {
            text_ += last_;
        }
    }

    void clear_minos() {
        for (auto &m : minos_ran_) m = {};
    }

    // One command on the function; the MINOS errors known to have failed
    // are forgotten after any command that may reset them.
    api::Status exec(std::string_view command, std::initializer_list<double> args) {
        return exec(command, std::span<const double>(args.begin(), args.size()));
    }
    api::Status exec(std::string_view command, std::span<const double> args) {
        const std::string u = detail::upper(command);
        std::istringstream words(u);
        std::string first, second;
        words >> first >> second;
        static constexpr std::string_view calls[] = {"MIN", "SEE", "SIM", "MIG", "SCA",
                                                     "CON", "HES", "IMP", "CAL", "END",
                                                     "EXI", "RET", "STO", "VDC", "JUM"};
        const std::string f3 = first.substr(0, 3), s3 = second.substr(0, 3);
        if (f3 == "SET" && s3 == "GRA" && !api::detail::with_gradient<F> && !grad_)
            throw std::invalid_argument(
                "SET GRADIENT needs a function of (x, grad, iflag) that gives its derivatives");
        if (std::find(std::begin(calls), std::end(calls), f3) != std::end(calls)) {
            check_complete();
            ensure_gradient();
        }
        static constexpr std::string_view keep[] = {"MIG", "MINI", "HES", "SIM", "SEE",
                                                    "SCA", "SHO",  "SAV", "HEL", "TOP"};
        static constexpr std::string_view keepset[] = {"PRI", "STR", "WAR", "NOW", "TIT",
                                                       "WID", "LIN", "EPS", "OUT", "PAG"};
        const std::string key = f3 == "MIN" ? first.substr(0, 4) : f3;
        bool keeps = std::find(std::begin(keep), std::end(keep), key) != std::end(keep) ||
                     ((f3 == "SET" || f3 == "SHO") &&
                      std::find(std::begin(keepset), std::end(keepset), s3) != std::end(keepset)) ||
                     f3 == "SHO";
        api::Status st = api::Status::done;
        try {
            st = with_fcn([&](auto &fn) { return eng_.run(command, fn, args); });
        } catch (...) {
            if (!keeps && first.substr(0, 4) != "MINO") clear_minos();
            flush();
            throw;
        }
        if (!keeps && first.substr(0, 4) != "MINO") clear_minos();
        flush();
        return st;
    }

    void refused(api::Status st) const {
        if (st == api::Status::refused) {
            const std::string t = detail::strip(last_);
            throw CommandError(t.empty() ? "the engine refused the command" : t);
        }
    }

    Result checked(std::string_view command, std::initializer_list<double> args, const char *what) {
        const api::Status st = exec(command, args);
        refused(st);
        Result r = read_result(st, what, false);
        r.command = detail::upper(command);
        return r;
    }

    Result setter(const char *command, std::initializer_list<std::string_view> names) {
        std::vector<double> args;
        for (std::string_view n : names) args.push_back(number(n));
        const api::Status st = exec(command, std::span<const double>(args));
        refused(st);
        Result r = read_result(st, "", false);
        r.command = command;
        return r;
    }

    void check_complete() const {
        if (!has_cost()) return;
        std::vector<std::string> missing;
        for (const std::string &n : cost_names_)
            if (find(n) == 0) missing.push_back("'" + n + "'");
        if (missing.empty()) return;
        const bool many = missing.size() > 1;
        throw std::invalid_argument(std::string("the cost's parameter") + (many ? "s " : " ") +
                                    detail::join(missing) + (many ? " are" : " is") +
                                    " not defined: define every parameter of the cost before a "
                                    "command calls it");
    }

    void need_fcn() const {
        check_complete();
        if (names().empty())
            throw std::invalid_argument("no parameter is defined: define one before fitting");
    }

    Result minimizer(const char *what, const Options &o) {
        need_fcn();
        const api::Status st = exec(what, {double(o.maxcalls), o.tolerance});
        const api::FitStatus s = eng_.status();
        if (s.fromop == "MIGRAD") {
            // The engine keeps its tolerances in single precision.
            const double tol = o.tolerance > 0 ? o.tolerance : double(0.1f) * s.up;
            edm_target_ = double(0.001f) * tol;
        }
        return result(st, what, o);
    }

    Result minos_of(const std::vector<std::string_view> &names, const Options &o) {
        need_fcn();
        std::vector<int> ks;
        for (std::string_view n : names) ks.push_back(number(n));
        const std::vector<Param> ps = params();
        for (std::size_t i = 0; i < ks.size(); ++i)
            for (const Param &p : ps)
                if (p.number == ks[i] && !p.variable())
                    throw std::invalid_argument(
                        "parameter '" + p.name +
                        "' is not variable: MINOS has nothing to do for it");
        api::Status st = api::Status::done;
        if (!ks.empty()) {
            // One command takes six parameters.
            for (std::size_t i = 0; i < ks.size(); i += 6) {
                std::vector<double> args{double(o.maxcalls)};
                for (std::size_t j = i; j < std::min(ks.size(), i + 6); ++j) args.push_back(ks[j]);
                const api::Status c = exec("MINOS", std::span<const double>(args));
                if (c != api::Status::done) st = c;
            }
        } else {
            st = exec("MINOS", {double(o.maxcalls)});
        }
        minos_call_limit_ = st == api::Status::missed;
        {
            detail::Use use(eng_.handle());
            for (const Param &p : ps) {
                if (!p.variable()) continue;
                if (!ks.empty() && std::find(ks.begin(), ks.end(), p.number) == ks.end()) continue;
                api::Errors e = api::errors(p.number);
                if (minos_ran_.size() < byno_.size()) minos_ran_.resize(byno_.size());
                minos_ran_[p.number - 1] = {true, e.plus, e.minus, vdpflg(p.number) & 6};
            }
        }
        struct Reset {
            bool &flag;
            ~Reset() { flag = false; }
        } reset{minos_call_limit_};
        return result(st, "MINOS", o);
    }

    // One parameter, the engine current.
    Param read(int k) const {
        const api::Param a = api::param(k);
        const api::Errors e = api::errors(k);
        Param p;
        p.number = k;
        p.name = byno_[k - 1];
        p.value = a.value;
        p.error = a.error;
        const bool limited = !(a.lower == 0 && a.upper == 0);
        if (limited) {
            p.lower = a.lower;
            p.upper = a.upper;
        }
        p.constant = constant_[k - 1];
        p.fixed = a.internal == 0 && !p.constant;
        p.global_cc = e.global;
        const int f = a.internal > 0 ? vdpflg(k) : 0;
        p.at_limit = (f & 1) != 0;
        detail::MinosRan *rec =
            static_cast<std::size_t>(k) <= minos_ran_.size() ? &minos_ran_[k - 1] : nullptr;
        if (rec && rec->set && !(rec->ep == e.plus && rec->em == e.minus && rec->flags == (f & 6)))
            *rec = {};  // the engine has computed or reset them since
        const bool ran = rec && rec->set;
        auto side = [&](double err, int bit) {
            if (f & bit) return Minos_status::at_limit;
            if (err != 0) return Minos_status::valid;
            return ran ? Minos_status::failed : Minos_status::not_run;
        };
        p.minos_lower_status = side(e.minus, 4);
        p.minos_upper_status = side(e.plus, 2);
        if (!limited) {
            // Beyond the 100 errors MINOS searches within, not a limit.
            if (f & 4) p.minos_lower_status = Minos_status::failed;
            if (f & 2) p.minos_upper_status = Minos_status::failed;
        }
        auto usable = [](Minos_status s) {
            return s == Minos_status::valid || s == Minos_status::not_run;
        };
        p.minos_lower =
            usable(p.minos_lower_status) ? e.minus : std::numeric_limits<double>::quiet_NaN();
        p.minos_upper =
            usable(p.minos_upper_status) ? e.plus : std::numeric_limits<double>::quiet_NaN();
        return p;
    }

    Result result(api::Status st, const char *what, const Options &o) {
        refused(st);
        Result r = read_result(st, what);
        if (!r.problems.empty() && (o.throw_on_problem || throw_)) {
            std::string msg = std::string(what) + ":";
            for (std::size_t i = 0; i < r.problems.size(); ++i)
                msg += (i ? "; " : " ") + r.problems[i].text;
            throw FitError(msg, std::move(r));
        }
        return r;
    }

    // The status after the command what ("" for a read-back), and what
    // makes the fit doubtful.
    Result read_result(api::Status st, std::string_view what, bool problems = true) const {
        const api::FitStatus s = eng_.status();
        const std::vector<Param> ps = params();
        Result r;
        r.command = std::string(what);
        r.status = st;
        r.minimum = s.amin;
        r.edm = s.edm;
        r.up = s.up;
        r.nvar = s.nvar;
        r.ndef = s.ndef;
        r.covstat = s.covstat;
        r.minstat = s.minstat;
        r.ncalls = s.ncalls;
        r.ncalls_command = s.ncallscmd;
        r.cstatus = s.cstatus;
        r.fromop = s.fromop;
        r.edm_target = edm_target_;
        for (const Param &p : ps) {
            r.names.push_back(p.name);
            r.values.push_back(p.value);
            r.errors.push_back(p.error);
            if (p.variable() && p.at_limit) r.at_limit.push_back(p.name);
            if (p.minos_lower_status == Minos_status::at_limit ||
                p.minos_upper_status == Minos_status::at_limit)
                r.minos_at_limit.push_back(p.name);
            if (p.minos_lower_status == Minos_status::failed ||
                p.minos_upper_status == Minos_status::failed)
                r.minos_failed.push_back(p.name);
        }
        // SIMPLEX fails only at its call limit, whatever its status word says.
        r.call_limit = s.cstatus == "CALL LIMIT" || minos_call_limit_ ||
                       (what == "SIMPLEX" && s.minstat == -1);
        if (problems) r.problems = find_problems(r, ps, what);
        return r;
    }

    static std::vector<Problem> find_problems(const Result &r, const std::vector<Param> &ps,
                                              std::string_view what) {
        std::vector<Problem> out;
        if (what == "SEEK" || what == "IMPROVE") return out;
        const bool minimizer = what == "MIGRAD" || what == "MINIMIZE";
        if ((minimizer || what == "SIMPLEX" || what.empty() || r.minstat == -1) &&
            r.minstat == -1) {
            if (r.call_limit)
                out.push_back(
                    {Cause::call_limit,
                     {},
                     "the call limit was reached before convergence (" + r.cstatus + ")"});
            else
                out.push_back({Cause::not_converged,
                               {},
                               "the minimization did not converge (" +
                                   (r.cstatus.empty() ? std::string("FAILED") : r.cstatus) + ")"});
        }
        const bool matrix_cmd =
            minimizer || what == "HESSE" || what == "MINOS" || (what.empty() && r.minstat == 1);
        if (matrix_cmd && r.minstat != -1 && r.nvar > 0) {
            if (r.covstat == 2)
                out.push_back(
                    {Cause::forced_posdef, {}, "the error matrix was forced positive-definite"});
            else if (r.covstat == 1)
                out.push_back(
                    {Cause::approximate_matrix, {}, "the error matrix is only an approximation"});
            else if (r.covstat == 0 && what != "MINOS")
                out.push_back({Cause::no_matrix, {}, "there is no error matrix"});
        }
        if (r.minstat == 1 && r.fromop == "MIGRAD" && r.edm_above_target())
            out.push_back({Cause::edm_above_target,
                           {},
                           "the EDM " + detail::fmt("%.3g", r.edm) + " is above its target " +
                               detail::fmt("%.3g", *r.edm_target)});
        if (!r.at_limit.empty() && what != "MINOS")
            out.push_back({Cause::at_limit, r.at_limit,
                           detail::join(r.at_limit) + (r.at_limit.size() == 1 ? " is" : " are") +
                               " at a limit"});
        if (what == "MINOS" && r.call_limit)
            out.push_back({Cause::minos_call_limit, {}, "MINOS gave up: too many function calls"});
        if (what == "MINOS" || what.empty())
            for (const Param &p : ps) {
                const std::pair<const char *, Minos_status> sides[] = {
                    {"lower", p.minos_lower_status}, {"upper", p.minos_upper_status}};
                for (const auto &[side, st] : sides) {
                    if (st == Minos_status::at_limit)
                        out.push_back({Cause::minos_at_limit,
                                       {p.name},
                                       "the MINOS interval of " + p.name + " is cut by its " +
                                           side + " limit"});
                    else if (st == Minos_status::failed)
                        out.push_back(
                            {Cause::minos_failed,
                             {p.name},
                             std::string("the ") + side + " MINOS error of " + p.name + " failed"});
                }
            }
        return out;
    }

    mutable api::Engine eng_;
    F fcn_;
    Output out_;
    std::vector<std::string> cost_names_;  // empty for a plain function
    std::vector<std::string> byno_;        // name by number - 1, "" undefined
    std::vector<bool> constant_;
    mutable std::vector<detail::MinosRan> minos_ran_;
    std::optional<double> edm_target_;
    bool minos_call_limit_ = false;
    bool throw_ = false;
    bool grad_ = false;      // the cost gives its own derivatives
    bool grad_set_ = false;  // and the engine has been told
    std::string text_, last_;
};

// -- printing: the tables the Python module prints ---------------------------

inline const char *matrix_words(int covstat) {
    switch (covstat) {
        case 0:
            return "not calculated";
        case 1:
            return "approximation only";
        case 2:
            return "forced positive-definite";
        case 3:
            return "accurate";
    }
    return "?";
}

// "MIGRAD CONVERGED: minimum ..., EDM ..., UP 1, matrix accurate, 42 calls
// (valid)" and a line per problem.
inline std::ostream &operator<<(std::ostream &os, const Result &r) {
    os << (r.fromop.empty() ? "-" : r.fromop) << ' ' << r.cstatus << ": minimum "
       << detail::fmt("%.10g", r.minimum) << ", EDM " << detail::fmt("%.3g", r.edm) << ", UP "
       << detail::fmt("%g", r.up) << ", matrix " << matrix_words(r.covstat) << ", " << r.ncalls
       << " calls (" << (r.valid() ? "valid" : "not valid") << ")";
    for (const Problem &p : r.problems) os << "\n  " << p.text;
    return os;
}

inline std::ostream &operator<<(std::ostream &os, Cause c) {
    return os << to_string(c);
}

inline std::ostream &operator<<(std::ostream &os, const Problem &p) {
    return os << p.text;
}

// The parameter table: number, name, value, error, MINOS errors, limits,
// state.
inline std::ostream &print_params(std::ostream &os, const std::vector<Param> &ps) {
    std::size_t w = 10;
    for (const Param &p : ps) w = std::max(w, p.name.size());
    auto pad = [](std::string s, std::size_t n, bool left) {
        if (s.size() >= n) return s;
        return left ? s + std::string(n - s.size(), ' ') : std::string(n - s.size(), ' ') + s;
    };
    auto rstrip = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    os << rstrip("  no  " + pad("name", w, true) + "  " + pad("value", 13, false) + "  " +
                 pad("error", 11, false) + "  " + pad("minos-", 11, false) + "  " +
                 pad("minos+", 11, false) + "  " + pad("limits", 25, true) + "  state");
    auto mcol = [&](Minos_status s, double v, const char *pattern) {
        if (s == Minos_status::valid) return detail::fmt(pattern, v);
        if (s == Minos_status::at_limit || s == Minos_status::failed)
            return pad(to_string(s), 11, false);
        return std::string(11, ' ');
    };
    for (const Param &p : ps) {
        const std::string lim = p.lower ? "[" + detail::fmt("%.6g", *p.lower) + ", " +
                                              detail::fmt("%.6g", *p.upper) + "]"
                                        : "";
        std::string state = p.constant ? "constant" : p.fixed ? "fixed" : "";
        if (p.at_limit && p.variable()) state = "at limit";
        char num[16];
        std::snprintf(num, sizeof num, "%4d", p.number);
        os << '\n'
           << rstrip(std::string(num) + "  " + pad(p.name, w, true) + "  " +
                     detail::fmt("%13.7g", p.value) + "  " +
                     (p.variable() ? detail::fmt("%11.4g", p.error) : std::string(11, ' ')) + "  " +
                     mcol(p.minos_lower_status, p.minos_lower, "%11.4g") + "  " +
                     mcol(p.minos_upper_status, p.minos_upper, "%+11.4g") + "  " +
                     pad(lim, 25, true) + "  " + state);
    }
    return os;
}

inline std::ostream &operator<<(std::ostream &os, const Param &p) {
    return print_params(os, {p});
}

template <class F>
std::ostream &operator<<(std::ostream &os, const Engine<F> &e) {
    const std::vector<Param> ps = e.params();
    if (ps.empty()) return os << "<veldan::fit::Engine: no parameters>";
    return print_params(os, ps);
}

// Names over a row of values, then one row per name.
inline std::ostream &operator<<(std::ostream &os, const Matrix &m) {
    std::size_t w = 10;
    for (const std::string &n : m.names()) w = std::max(w, n.size());
    os << std::string(w, ' ');
    for (const std::string &n : m.names())
        os << (n.size() < 13 ? std::string(13 - n.size(), ' ') : "") << n;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const std::string &n = m.names()[i];
        os << '\n' << (n.size() < w ? std::string(w - n.size(), ' ') : "") << n;
        for (std::size_t j = 0; j < m.size(); ++j) os << detail::fmt("%13.5g", m(i, j));
    }
    return os;
}

// name = value, one per line.
inline std::ostream &operator<<(std::ostream &os, const NamedValues &v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        os << (i ? "\n" : "") << v.names[i] << " = " << detail::fmt("%.10g", v.values[i]);
    return os;
}

namespace detail {
template <class T>
std::string text_of(const T &v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
}  // namespace detail

}  // namespace veldan::fit

#if defined(__cpp_lib_format)
// std::format("{}", result) prints what operator<< prints.
template <class T>
requires(std::is_same_v<T, veldan::fit::Result> || std::is_same_v<T, veldan::fit::Param> ||
         std::is_same_v<T, veldan::fit::Matrix> ||
         std::is_same_v<T, veldan::fit::NamedValues>) struct std::formatter<T, char>
    : std::formatter<std::string, char> {
    auto format(const T &v, std::format_context &ctx) const {
        return std::formatter<std::string, char>::format(veldan::fit::detail::text_of(v), ctx);
    }
};
template <class F>
struct std::formatter<veldan::fit::Engine<F>, char> : std::formatter<std::string, char> {
    auto format(const veldan::fit::Engine<F> &e, std::format_context &ctx) const {
        return std::formatter<std::string, char>::format(veldan::fit::detail::text_of(e), ctx);
    }
};
#endif

#endif  // VELDAN_VELDAN_FIT_HPP
