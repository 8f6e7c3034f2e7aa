// Exported entry points of the title engine library.
extern "C" __attribute__((visibility("default"))) int EBT_GetLibraryVersion() { return 0x0300; }
