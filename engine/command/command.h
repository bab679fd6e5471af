// The command interpreter: executor, SET and SHOW, help.
#pragma once

#include "vdlib.h"

namespace veldan {}  // namespace veldan
