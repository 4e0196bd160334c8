#include "qel/faults/fault_test_support.h"

#include <sys/mman.h>

#include <cfloat>

namespace qel::testing {

namespace {

// Keeps the recursion from being finite to the compiler's eye.
volatile bool g_stopRecursion = false;

int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (g_stopRecursion) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// The sanitizer would report these faults before they happen.
#define QEL_FAULTS_ON_PURPOSE __attribute__((no_sanitize("undefined")))

}  // namespace

QEL_FAULTS_ON_PURPOSE void ReadThroughNull() {
  int* volatile pointer = nullptr;
  static_cast<void>(*static_cast<volatile int*>(pointer));
}

QEL_FAULTS_ON_PURPOSE void ReadThroughNullHoldingAnObject(int& destroyed) {
  struct Counted {
    int& count;
    ~Counted() { ++count; }
  } held{destroyed};
  int* volatile pointer = nullptr;
  static_cast<void>(*static_cast<volatile int*>(pointer));
}

QEL_FAULTS_ON_PURPOSE void WriteToReadOnlyPage() {
  static void* const page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

QEL_FAULTS_ON_PURPOSE void DivideIntegerByZero() {
  // Both operands unknown, or a compiler may compute 1 / x without dividing.
  volatile int one = 1;
  volatile int zero = 0;
  volatile int quotient = one / zero;
  static_cast<void>(quotient);
}

void ExecuteIllegalInstruction() { asm volatile("ud2"); }

void OverflowTheStack() { static_cast<void>(Recurse(0)); }

double DivideFloatByZero() {
  volatile double zero = 0.0;
  volatile double quotient = 1.0 / zero;
  return quotient;
}

double DivideZeroByZero() {
  volatile double zero = 0.0;
  volatile double quotient = zero / zero;
  return quotient;
}

double Overflow() {
  volatile double largest = DBL_MAX;
  volatile double product = largest * largest;
  return product;
}

long double DivideLongDoubleByZero() {
  volatile long double zero = 0.0L;
  volatile long double quotient = 1.0L / zero;
  return quotient;
}

long double AddLongDoubles() {
  volatile long double one = 1.0L;
  volatile long double sum = one + one;
  return sum;
}

}  // namespace qel::testing

// The tests check what a fault does on a thread without translation: the
// action that was in place before, by default the end of the process by the
// fault's signal. AddressSanitizer would otherwise install its own report in
// that place. (Read by the sanitizer runtime only; inert in other builds.)
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"; }
