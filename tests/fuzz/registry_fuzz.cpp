// Fuzz target for the registry store's file parser: no input may crash or
// hang it, and whatever it accepts must write back to a text that parses to
// the same content and writes back to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TRegHive hive;
    try {
        hive = ParseRegFile(text, "input.reg");
    } catch (const ERegistryException&) {
        return 0;  // rejected with a message: fine
    }
    const std::string written = FormatRegFile(hive);
    const TRegHive reread = ParseRegFile(written, "written.reg");  // must not raise
    if (!(reread == hive))
        std::abort();
    if (FormatRegFile(reread) != written)
        std::abort();
    return 0;
}
