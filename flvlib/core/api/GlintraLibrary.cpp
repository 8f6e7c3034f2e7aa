// Exported entry points of the FLV encoding library.
namespace FLVCore {
__attribute__((visibility("default"))) int LibraryVersion() { return 0x0800; }
}  // namespace FLVCore
