// Reads a file through the libsndfile input and drops what it delivers: the
// decode throughput of the input alone, beside `flac -d` and ffmpeg in
// sndfile_bench.sh. Prints the bytes delivered.
#include <cstdint>
#include <cstdio>
#include <exception>

#include "audio/sndfile/AuSndFile.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sndfile_decode FILE\n");
        return 2;
    }
    try {
        TSndFileIn input(nullptr);
        input.SetFileName(argv[1]);
        input.Init();
        std::int64_t delivered = 0;
        for (;;) {
            std::uint8_t* buffer = nullptr;
            std::uint32_t bytes = 65536;
            input.GetData(buffer, bytes);
            if (bytes == 0)
                break;
            delivered += bytes;
        }
        input.Flush();
        std::printf("%lld\n", static_cast<long long>(delivered));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sndfile_decode: %s\n", error.what());
        return 1;
    }
    return 0;
}
