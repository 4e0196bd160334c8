// Running programs: directly, with their arguments as given, their output
// captured, streamed or passed through, within a time limit.
#pragma once

#include "qel/io/process/program_exec.h"
