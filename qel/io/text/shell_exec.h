// ShellExec now lives in qel/io/shell/shell_exec.h;
// this include path keeps working.
#pragma once

#include "qel/io/shell/shell_exec.h"
