// Text and paths: conversions between UTF-16, UTF-8 and the locale's
// encoding, between strings and filesystem paths, number parsing that never
// throws, and running shell commands (qel/io/shell/, which comes along
// here as it did before it moved).
#pragma once

#include "qel/io/shell/shell_exec.h"
#include "qel/io/text/encoding.h"
#include "qel/io/text/number_parsing.h"
#include "qel/io/text/path_conversion.h"
