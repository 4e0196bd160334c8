// The whole of QelBase in one include. Each subsystem also has its own
// umbrella header and one header per concept under qel/<subsystem>/.
#pragma once

#include "qel/memory/memory.h"
#include "qel/multithread/multithread.h"
#include "qel/io/text/text.h"
#include "qel/io/process/process.h"
#include "qel/process/process.h"
#include "qel/debug/debug.h"
#include "qel/scope/scope.h"
#include "qel/crypto/crypto.h"
#include "qel/io/plugins/plugins.h"
#include "qel/log/log.h"
