// Multithreading: the switchable mutex.
#pragma once

#include "qel/multithread/qel_mutex.h"
