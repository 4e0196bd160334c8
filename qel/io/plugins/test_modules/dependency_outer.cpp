// A test plugin's own dependency, which needs a library of its own.
extern "C" int QelTestInnerValue();

extern "C" __attribute__((visibility("default"))) int QelTestOuterValue() { return QelTestInnerValue() + 1; }
