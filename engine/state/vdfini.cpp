#include <cmath>
#include <string_view>
#include <utility>

#include "state/state.h"

namespace veldan {

// Whether a definition leaves every number the transformations derive from it
// finite: the value, for two limits their span and midpoint and the arcsine
// argument of the value, and the first internal step.  Anything else would
// turn the parameter, and with it every minimizer's state, into NaN at the
// next conversion, long after the definition that caused it.
std::string_view vdfini(int kind, double value, double step, double lower, double upper) {
    if (!std::isfinite(value)) return "VALUE NOT FINITE";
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
        if (!std::isfinite(2 * (value - lower) / span - 1))
            return "VALUE TOO FAR BEYOND THE LIMITS";
        // A value or a step beyond the limits is pinned to them, so only a
        // step that is no number leaves no internal step.
        if (std::isnan(step)) return "INTERNAL STEP NOT FINITE";
    } else if (kind == 1) {
        if (!std::isfinite(value + step) || !std::isfinite(value - step)) {
            return "INTERNAL STEP NOT FINITE";
        }
    }
    return {};
}

}  // namespace veldan
