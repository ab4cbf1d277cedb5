/*
 * Feeds inputs from memory or from a named file and collects all they deliver. The memory stream
 * and the pipe carry the same bytes, so a test can compare reading with and without seeking.
 */
#include "helpers/InputReading.h"

#include <algorithm>
#include <cstring>

std::int32_t PipeStream::Read(void* buffer, std::int32_t count) {
    // A negative count, or a read at the end, gives 0 bytes.
    const auto n = static_cast<std::size_t>(
        std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(bytes_.size() - at_)));
    if (n > 0)
        std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<std::int32_t>(n);
}

std::unique_ptr<TMemoryStream> MemoryStreamOf(const Bytes& bytes) {
    auto memory = std::make_unique<TMemoryStream>();
    if (!bytes.empty())
        memory->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // Writing moved the position to the end, so it is set back for the reader.
    memory->SetPosition(0);
    return memory;
}

Source::Source(const Bytes& file, bool pipe) {
    if (pipe) {
        stream_ = std::make_unique<PipeStream>(file);
    } else {
        stream_ = MemoryStreamOf(file);
    }
    input.SetStream(stream_.get());
}

Source::~Source() {
    // Detaches the stream while both it and the input still exist.
    input.SetStream(nullptr);
}

// GetData takes the wanted size in bytes and returns the delivered size there, so it is set again
// for each request. A delivery of 0 ends the loop. The buffer is the input's own and is copied
// before the next call.
Bytes ReadAll(TAuInput& input, std::uint32_t request, std::vector<std::uint32_t>* sizes) {
    Bytes delivered;
    input.Init();
    for (;;) {
        std::uint8_t* buffer = nullptr;
        std::uint32_t bytes = request;
        input.GetData(buffer, bytes);
        if (sizes)
            sizes->push_back(bytes);
        if (bytes == 0)
            break;
        delivered.insert(delivered.end(), buffer, buffer + bytes);
    }
    input.Flush();
    return delivered;
}

Bytes Delivered(const Bytes& file, bool pipe, std::uint32_t request) {
    Source source(file, pipe);
    return ReadAll(source.input, request);
}

Bytes DeliveredFromFile(const std::string& path, std::uint32_t request) {
    TWaveIn input(nullptr);
    input.SetFileName(path);
    return ReadAll(input, request);
}
