// The end of the run-path chain: a library that no run path names, which the
// tests place in the library's own folders, whole or cut short.
extern "C" __attribute__((visibility("default"))) int QelTestLeafValue() { return 40; }
