// Reading inputs whole in the tests: a WAV input over the bytes of a file in
// memory (positioned, or forward only as from a pipe), and one read cycle of
// any input in requests of a given size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AuClasses.h"
#include "audio/wave/AuWave.h"
#include "helpers/TestSupport.h"
#include "runtime/Streams.h"

// The bytes of a file as a pipe delivers them: forward only, without a
// position or a size.
class PipeStream : public TStream {
  public:
    explicit PipeStream(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return -1; }

  private:
    Bytes bytes_;
    std::size_t at_ = 0;
};

// A memory stream holding the bytes, at position 0.
std::unique_ptr<TMemoryStream> MemoryStreamOf(const Bytes& bytes);

// A WAV input reading a memory image of a file through SetStream, or the
// same bytes as a pipe.
class Source {
  public:
    explicit Source(const Bytes& file, bool pipe = false);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The stream the input was given.
    TStream& stream() { return *stream_; }

  private:
    std::unique_ptr<TStream> stream_;  // declared first: it outlives the input

  public:
    TWaveIn input{nullptr};
};

// One read cycle in requests of the given size; the size of every delivery,
// the closing 0 included, is collected when sizes is given.
Bytes ReadAll(TAuInput& input, std::uint32_t request, std::vector<std::uint32_t>* sizes = nullptr);

// Everything a WAV input delivers for the bytes of a file, positioned or
// through a pipe.
Bytes Delivered(const Bytes& file, bool pipe, std::uint32_t request = 4096);

// Everything a WAV input delivers for the named file, which it opens itself.
Bytes DeliveredFromFile(const std::string& path, std::uint32_t request = 65536);
