#include <cmath>
#include <string_view>
#include <utility>

#include "state/state.h"

namespace veldan {

// Whether a definition leaves every number the transformations derive from it
// finite: the value, for two limits their span and midpoint and the arcsine
// argument of the value, and the step with the first internal step.  Anything else would
// turn the parameter, and with it every minimizer's state, into NaN at the
// next conversion, long after the definition that caused it.
std::string_view vdfini(int kind, double value, double step, double lower, double upper) {
    if (!std::isfinite(value)) return "VALUE NOT FINITE";
    // The step is also the first parabolic error, which the minimizers and
    // error routines scale their own steps from.
    if (kind != 0 && !std::isfinite(step)) return "STEP NOT FINITE";
    if (kind == 4) {
        if (!std::isfinite(lower) || !std::isfinite(upper)) return "LIMITS NOT FINITE";
        // Limits in reverse order are swapped by the definition.
        if (lower > upper) std::swap(lower, upper);
        const double span = upper - lower;
        // Equal limits are refused by the callers with their own message.
        if (span == 0) return {};
        // lower + span is the external value at the top of the sine.
        if (!std::isfinite(span) || !std::isfinite(lower + upper) || !std::isfinite(lower + span)) {
            return "SPAN OR MIDPOINT OF LIMITS NOT FINITE";
        }
        if (!std::isfinite(2 * (value - lower) / span - 1)) {
            return "VALUE TOO FAR BEYOND THE LIMITS";
        }
    } else if (kind == 1) {
        // The first internal step as the definition forms it: the mean
        // distance to value + step and value - step, each finite or not.
        const double up = value + step;
        const double down = value - step;
        if (!std::isfinite(0.5 * (std::fabs(up - value) + std::fabs(down - value)))) {
            return "INTERNAL STEP NOT FINITE";
        }
    }
    return {};
}

}  // namespace veldan
