// Replays fuzz inputs without libFuzzer: every file named on the command line,
// or found below a named folder, is passed once to LLVMFuzzerTestOneInput.
// A missing folder replays nothing, so a target may start without seeds.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

namespace {

void ReplayFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file())
                    ReplayFile(entry.path()), ++replayed;
            }
        } else if (std::filesystem::is_regular_file(path)) {
            ReplayFile(path), ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
