// The dependency of the test plugins' dependency.
extern "C" __attribute__((visibility("default"))) int QelTestInnerValue() { return 41; }
