// korvel-batch on input files: one load through the engine, the outputs
// written while the inputs are read.
#pragma once

#include "app/batch_plan.h"
#include "decode/text_format.h"

namespace korvel {

// Returns the exit status: 0, 1 when an input cannot be read or an output
// cannot be written, 2 for a --record beyond the last record, 3 when
// --limits found a value out of its limits.
int RunFiles(const BatchPlan& plan, const TextLocale& locale);

}  // namespace korvel
