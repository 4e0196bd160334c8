// A module that crashes in a function of its own that it does not export,
// for the test that a crash report names the frames of modules loaded
// after reports were turned on (plugins), from their own symbol tables.
#define QEL_CRASHES __attribute__((noinline, no_sanitize("undefined")))

namespace {

int* volatile g_null = nullptr;
volatile int g_sink = 0;

QEL_CRASHES void CrashInsideTheModule() {
  *g_null = 7;
  g_sink = g_sink + 1;
}

}  // namespace

#if defined(_WIN32)
#define QEL_CRASH_TEST_EXPORT __declspec(dllexport)
#else
#define QEL_CRASH_TEST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QEL_CRASH_TEST_EXPORT void QelCrashTestModuleCrash() {
  CrashInsideTheModule();
  g_sink = g_sink + 1;
}
