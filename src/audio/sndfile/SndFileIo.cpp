/*
 * Lets libsndfile read a TStream through five callbacks that get the stream back as their user
 * pointer. OpenSndFileStream fills the callback table and opens the library over it; from then on
 * the library calls back whenever it measures, positions or reads, so the stream's position
 * belongs to it while the handle lives.
 */
#include "audio/sndfile/SndFileIo.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// The virtual I/O over a TStream. libsndfile asks in 64-bit counts, a
// TStream moves at most 2^31 - 1 bytes per call.
sf_count_t SourceLength(void* user) {
    TStream* stream = static_cast<TStream*>(user);
    return stream->Size();
}

sf_count_t SourceSeek(sf_count_t offset, int whence, void* user) {
    TStream* stream = static_cast<TStream*>(user);
    TSeekOrigin origin = TSeekOrigin::soBeginning;
    if (whence == SEEK_CUR)
        origin = TSeekOrigin::soCurrent;
    else if (whence == SEEK_END)
        origin = TSeekOrigin::soEnd;
    return stream->Seek(offset, origin);
}

// Gathers partial reads until count is reached, since a short result tells libsndfile that the
// data has ended. On end or error the bytes read so far are returned.
sf_count_t SourceRead(void* target, sf_count_t count, void* user) {
    TStream* stream = static_cast<TStream*>(user);
    auto* bytes = static_cast<std::uint8_t*>(target);
    sf_count_t done = 0;
    while (done < count) {
        const auto ask = static_cast<std::int32_t>(
            std::min<sf_count_t>(count - done, std::numeric_limits<std::int32_t>::max()));
        const std::int32_t got = stream->Read(bytes + done, ask);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// Present to complete the table; the stream is opened with SFM_READ.
sf_count_t SourceWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t SourceTell(void* user) {
    TStream* stream = static_cast<TStream*>(user);
    return stream->Seek(0, TSeekOrigin::soCurrent);
}

SF_VIRTUAL_IO StreamVirtualIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = &SourceLength;
    io.seek = &SourceSeek;
    io.read = &SourceRead;
    io.write = &SourceWrite;
    io.tell = &SourceTell;
    return io;
}

}  // namespace

TSndFileHandle OpenSndFileStream(TStream& stream, SF_INFO& info) {
    SF_VIRTUAL_IO io = StreamVirtualIo();
    // libsndfile expects a zeroed format when it opens for reading.
    info = SF_INFO{};
    return TSndFileHandle(sf_open_virtual(&io, SFM_READ, &info, &stream));
}
