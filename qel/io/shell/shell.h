// Shell execution: running a command line through the system's command
// interpreter and capturing what it prints.
#pragma once

#include "qel/io/shell/shell_exec.h"
