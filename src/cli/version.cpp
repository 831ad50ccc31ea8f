// Version of the program as it reports itself.
namespace qx::cli {
extern const char kVersion[] = "0.10.1";
}  // namespace qx::cli
