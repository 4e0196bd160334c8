// Text and paths: conversions between UTF-16, UTF-8 and the locale's
// encoding, and between strings and filesystem paths.
#pragma once

#include "qel/io/text/encoding.h"
#include "qel/io/text/path_conversion.h"
