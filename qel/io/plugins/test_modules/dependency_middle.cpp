// A dependency that the dynamic loader finds by itself, through the run path
// of the plugin that needs it; it needs the leaf library, which it does not.
extern "C" int QelTestLeafValue();

extern "C" __attribute__((visibility("default"))) int QelTestMiddleValue() { return QelTestLeafValue() + 2; }
