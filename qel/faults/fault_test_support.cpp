#include "qel/faults/fault_test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace qel::testing {

namespace {

// Keeps the recursion from being finite to the compiler's eye.
volatile bool g_stopRecursion = false;

template <std::size_t kFrameSize>
int Recurse(int depth) {
  volatile char frame[kFrameSize];
  frame[0] = static_cast<char>(depth);
  if (g_stopRecursion) return frame[0];
  return Recurse<kFrameSize>(depth + 1) + frame[0];
}

// The sanitizer would report these faults before they happen.
#define QEL_FAULTS_ON_PURPOSE __attribute__((no_sanitize("undefined")))

using Function = void (*)();

// Opaque to the optimiser, which would otherwise see the calls' targets.
Function volatile g_nullFunction = nullptr;

void* ReadablePage() {
#if defined(_WIN32)
  static void* const page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
#else
  static void* const page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  return page;
}

QEL_FAULTS_ON_PURPOSE void DivideInts(std::int64_t dividend, std::int64_t divisor) {
  volatile int left = static_cast<int>(dividend);
  volatile int right = static_cast<int>(divisor);
  volatile int quotient = left / right;
  static_cast<void>(quotient);
}

QEL_FAULTS_ON_PURPOSE void TakeIntRemainder(std::int64_t dividend, std::int64_t divisor) {
  volatile int left = static_cast<int>(dividend);
  volatile int right = static_cast<int>(divisor);
  volatile int remainder = left % right;
  static_cast<void>(remainder);
}

QEL_FAULTS_ON_PURPOSE void DivideLongLongs(std::int64_t dividend, std::int64_t divisor) {
  volatile long long left = dividend;
  volatile long long right = divisor;
  volatile long long quotient = left / right;
  static_cast<void>(quotient);
}

// The encodings below are written out, so that each one really is tried.
void DivideByEcx(std::int64_t dividend, std::int64_t divisor) {
  std::int64_t low = dividend;
  asm volatile("cltd\n\tidivl %%ecx" : "+a"(low) : "c"(divisor) : "rdx", "cc");
}

void DivideByR9(std::int64_t dividend, std::int64_t divisor) {
  register std::int64_t operand asm("r9") = divisor;
  std::int64_t low = dividend;
  asm volatile("cqto\n\tidivq %[operand]" : "+a"(low) : [operand] "r"(operand) : "rdx", "cc");
}

// AX divided by BH: a byte register that exists only without a REX prefix.
void DivideByBh(std::int64_t dividend, std::int64_t divisor) {
  std::int64_t word = dividend & 0xFFFF;
  asm volatile("movb %%cl, %%bh\n\tidivb %%bh" : "+a"(word) : "c"(divisor) : "rbx", "cc");
}

// AX divided by SIL: a byte register that needs a REX prefix.
void DivideBySil(std::int64_t dividend, std::int64_t divisor) {
  register std::int64_t operand asm("rsi") = divisor;
  std::int64_t word = dividend & 0xFFFF;
  asm volatile("idivb %%sil" : "+a"(word) : "r"(operand) : "cc");
}

// DX:AX divided by a 16-bit variable of the frame (operand-size prefix).
void DivideByStackWord(std::int64_t dividend, std::int64_t divisor) {
  volatile std::int16_t operand = static_cast<std::int16_t>(divisor);
  std::int64_t word = dividend & 0xFFFF;
  asm volatile("cwtd\n\tidivw %[operand]" : "+a"(word) : [operand] "m"(operand) : "rdx", "cc");
}

std::int64_t g_divisor = 0;

void DivideByGlobal(std::int64_t dividend, std::int64_t divisor) {
  g_divisor = divisor;
  std::int64_t low = dividend;
  asm volatile("cqto\n\tidivq %[operand]" : "+a"(low) : [operand] "m"(g_divisor) : "rdx", "cc", "memory");
}

std::int32_t g_divisors[200];

// A base, a scaled index and a 32-bit displacement: 400 + 4 * 50 bytes.
void DivideByTableEntry(std::int64_t dividend, std::int64_t divisor) {
  g_divisors[150] = static_cast<std::int32_t>(divisor);
  register const std::int32_t* base asm("rbx") = g_divisors;
  register std::int64_t index asm("rcx") = 50;
  std::int64_t low = dividend;
  asm volatile("cltd\n\tidivl 400(%[base],%[index],4)"
               : "+a"(low)
               : [base] "r"(base), [index] "r"(index)
               : "rdx", "cc", "memory");
}

// Unsigned: RDX:RAX with RDX = dividend, so any divisor not above it gives
// a quotient wider than 64 bits.
void DivideUnsignedByR9(std::int64_t dividend, std::int64_t divisor) {
  register std::int64_t operand asm("r9") = divisor;
  std::int64_t high = dividend;
  std::int64_t low = 0;
  asm volatile("divq %[operand]" : "+a"(low), "+d"(high) : [operand] "r"(operand) : "cc");
}

#if defined(_WIN32)
// A thread-local operand, addressed through the GS segment, which holds the
// thread's own block: its ArbitraryUserPointer field, the one that block
// leaves to the program.
void DivideByThreadLocal(std::int64_t dividend, std::int64_t divisor) {
  constexpr std::size_t kField = offsetof(NT_TIB, ArbitraryUserPointer);
  std::int64_t low = dividend;
  asm volatile("movq %[divisor], %%gs:%c[field]\n\tcltd\n\tidivl %%gs:%c[field]"
               : "+a"(low)
               : [divisor] "r"(static_cast<std::int64_t>(static_cast<std::uint32_t>(divisor))), [field] "i"(kField)
               : "rdx", "cc", "memory");
}
#else
thread_local std::int32_t t_divisor = 0;

// A thread-local operand (on Linux addressed through the FS segment).
void DivideByThreadLocal(std::int64_t dividend, std::int64_t divisor) {
  t_divisor = static_cast<std::int32_t>(divisor);
  std::int64_t low = dividend;
  asm volatile("cltd\n\tidivl %[operand]" : "+a"(low) : [operand] "m"(t_divisor) : "rdx", "cc");
}
#endif

}  // namespace

const IntegerDivision kIntegerDivisions[12]{
    {"int quotient", &DivideInts, INT_MIN, -1},
    {"int remainder", &TakeIntRemainder, INT_MIN, -1},
    {"long long quotient", &DivideLongLongs, LLONG_MIN, -1},
    {"idiv ecx", &DivideByEcx, INT_MIN, -1},
    {"idiv r9", &DivideByR9, LLONG_MIN, -1},
    {"idiv bh", &DivideByBh, -128, -1},
    {"idiv sil", &DivideBySil, -128, -1},
    {"idiv word on the stack", &DivideByStackWord, -32768, -1},
    {"idiv RIP-relative", &DivideByGlobal, LLONG_MIN, -1},
    {"idiv base+index*4+disp32", &DivideByTableEntry, INT_MIN, -1},
    {"div r9 by 1 with the high half 1", &DivideUnsignedByR9, 1, 1},
    {"idiv thread-local", &DivideByThreadLocal, INT_MIN, -1},
};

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

void CallThroughNull() { g_nullFunction(); }

void CallThroughNullHoldingAnObject(int& destroyed) {
  struct Counted {
    int& count;
    ~Counted() { ++count; }
  } held{destroyed};
  g_nullFunction();
}

void CallIntoDataPage() { reinterpret_cast<Function>(ReadablePage())(); }

QEL_FAULTS_ON_PURPOSE void WriteToReadOnlyPage() { *static_cast<volatile char*>(ReadablePage()) = 1; }

QEL_FAULTS_ON_PURPOSE void DivideIntegerByZero() {
  // Both operands unknown, or a compiler may compute 1 / x without dividing.
  volatile int one = 1;
  volatile int zero = 0;
  volatile int quotient = one / zero;
  static_cast<void>(quotient);
}

void ExecuteIllegalInstruction() { asm volatile("ud2"); }

// Frames larger than a page have GCC's stack probe (on Windows) touch each
// page before the frame moves the stack pointer: the probe faults.
void OverflowTheStack() { static_cast<void>(Recurse<8192>(0)); }

void OverflowTheStackInSmallFrames() { static_cast<void>(Recurse<128>(0)); }

int CaughtStackOverflows() {
  Exception::E_SEHException::EnableSEHException();
  // Called through a pointer the optimiser cannot follow: in the same
  // source it would see that the call throws nothing.
  void (*volatile overflow)() = &OverflowTheStack;
  int overflows = 0;
  for (int round = 0; round < 2; ++round) {
    if (CaughtSehText(overflow) == SehText("c00000fd")) ++overflows;
  }
  return overflows;
}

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

double Underflow() {
  volatile double smallest = DBL_MIN;
  volatile double product = smallest * smallest;
  return product;
}

double Inexact() {
  volatile double one = 1.0;
  volatile double three = 3.0;
  volatile double quotient = one / three;
  return quotient;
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

// MXCSR keeps its flags in bits 0 to 5 and its masks seven bits higher; the
// x87 unit its masks in the control word's bits 0 to 5 and its flags in the
// status word's. Both in the order of the FE_ bits.
constexpr std::uint32_t kExceptionBits = 0x3Fu;
constexpr unsigned int kSseMaskShift = 7;

void SetTrappingExceptions(unsigned int exceptions) {
  std::uint32_t sse = 0;
  std::uint16_t x87 = 0;
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(sse), "=m"(x87));
  const std::uint32_t masked = ~exceptions & kExceptionBits;
  sse = (sse & ~(kExceptionBits | kExceptionBits << kSseMaskShift)) | masked << kSseMaskShift;
  x87 = static_cast<std::uint16_t>((x87 & ~kExceptionBits) | masked);
  asm volatile("fnclex\n\tldmxcsr %0\n\tfldcw %1" : : "m"(sse), "m"(x87));
}

unsigned int PendingExceptionFlags() {
  std::uint32_t sse = 0;
  std::uint16_t x87 = 0;
  asm volatile("stmxcsr %0\n\tfnstsw %1" : "=m"(sse), "=m"(x87));
  return (sse | x87) & kExceptionBits;
}

const std::array<FaultCase, 6> kFaults{
    FaultCase{"read through null", &ReadThroughNull, "c0000005"},
    // The target holds no instruction, and no unwind information: the call
    // itself faults.
    FaultCase{"call through null", &CallThroughNull, "c0000005"},
    FaultCase{"call into a readable page", &CallIntoDataPage, "c0000005"},
    FaultCase{"write to a read-only page", &WriteToReadOnlyPage, "c0000005"},
    FaultCase{"integer division by zero", &DivideIntegerByZero, "c0000094"},
    FaultCase{"illegal instruction", &ExecuteIllegalInstruction, "c000001d"},
};

}  // namespace qel::testing

// The tests check what a fault does on a thread without translation: the
// action that was in place before, by default the end of the process by the
// fault's signal. AddressSanitizer would otherwise install its own report in
// that place. (Read by the sanitizer runtime only; inert in other builds.)
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"; }
