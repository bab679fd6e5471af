// Output and reporting: messages, parameter printout, character plot, save file.
#pragma once

#include <string_view>

namespace veldan {

// Report an exceptional condition: kind "W..." is a warning, any other first
// letter a debug message.  Printed at once when its kind is switched on,
// otherwise kept in that kind's ring of ten.  When both orig and text begin
// with "SHO", the ring of the kind is listed instead.
void vdwarn(std::string_view kind, std::string_view orig, std::string_view text);

// The standard report: header lines and, by print code 0..5, the parameter
// table; value is the function value shown after "FCN=".
void vdprin(int code, double value);

}  // namespace veldan
