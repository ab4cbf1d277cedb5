// The encoder library interface on Windows: lame_enc.dll, loaded by name,
// exports the five stream operations itself; this unit looks them up and
// hands the calls on.
//
// Two things differ between the interface of this unit and the library's:
// the library's stream handle is a pointer, 64 bits wide in a 64-bit
// process, so the 32-bit handles of the interface are numbers of a table
// that keeps the library's handles; and the library reads the average bit
// rate of the configuration record in bits per second, where the record of
// this interface holds kilobits per second.
#include <cstdint>
#include <map>
#include <mutex>

#include "audio/mp3/LameEnc.h"
#include "audio/mp3/LameLibrary.h"
#include "os/FileSystem.h"

namespace {

constexpr const char* kLameLibrary = "lame_enc.dll";

// The library's own types: 32-bit results and counts, pointer-sized handles.
using TDllErr = unsigned long;
using TDllCount = unsigned long;
using TDllStream = void*;
static_assert(sizeof(TDllErr) == 4 && sizeof(TDllCount) == 4);

using TDllInitStream = TDllErr (*)(TBEConfig*, TDllCount*, TDllCount*, TDllStream*);
using TDllEncodeChunk = TDllErr (*)(TDllStream, TDllCount, std::int16_t*, std::uint8_t*,
                                    TDllCount*);
using TDllDeinitStream = TDllErr (*)(TDllStream, std::uint8_t*, TDllCount*);
using TDllCloseStream = TDllErr (*)(TDllStream);
using TDllWriteVBRHeader = TDllErr (*)(const char*);
using TDllFlushNoGap = TDllErr (*)(TDllStream, std::uint8_t*, TDllCount*);
using TDllWriteInfoTag = TDllErr (*)(TDllStream, const char*);

struct TLameApi {
    TDllInitStream initStream = nullptr;
    TDllEncodeChunk encodeChunk = nullptr;
    TDllDeinitStream deinitStream = nullptr;
    TDllCloseStream closeStream = nullptr;
    TDllWriteVBRHeader writeVBRHeader = nullptr;
    // Looked up when present, never called.
    TDllFlushNoGap flushNoGap = nullptr;
    TDllWriteInfoTag writeInfoTag = nullptr;
};

// Filled once by LookUpLameEntries and never changed after.
TLameApi& Api() {
    static TLameApi api;
    return api;
}

struct TStreamEntry {
    TDllStream stream = nullptr;
    std::uint32_t samplesPerChunk = 0;
    std::uint32_t maxBytes = 0;
};

TStreamTable<TStreamEntry>& Streams() {
    static TStreamTable<TStreamEntry> table;
    return table;
}

bool FindStream(THBEStream handle, TStreamEntry& entry) {
    const auto found = Streams().Find(handle);
    if (!found)
        return false;
    entry = *found;
    return true;
}

}  // namespace

std::string LameLibraryName() {
    return kLameLibrary;
}

// The library is looked for beside the program and in the system folders
// (see LoadDynLib), never in the current folder.
std::string LameLibrarySearchNote() {
    return std::string(kLameLibrary) + " was looked for in " +
           ExtractFilePath(ExecutableFileName()) +
           " (the folder of the program) and in the Windows system folders; put the " +
           kLameLibrary + " of the program's zip beside it.";
}

// The five stream operations are needed; the two others are looked up when
// present and never called.
bool LookUpLameEntries(const TDynLibHandle& handle) {
    TLameApi api;
    const bool complete = LookUp(handle, "beInitStream", api.initStream) &&
                          LookUp(handle, "beEncodeChunk", api.encodeChunk) &&
                          LookUp(handle, "beDeinitStream", api.deinitStream) &&
                          LookUp(handle, "beCloseStream", api.closeStream) &&
                          LookUp(handle, "beWriteVBRHeader", api.writeVBRHeader);
    if (!complete)
        return false;
    LookUp(handle, "beFlushNoGap", api.flushNoGap);
    LookUp(handle, "beWriteInfoTag", api.writeInfoTag);
    Api() = api;
    return true;
}

// No copies are loaded here (LoadDynLibCopy): every stream shares the library.
TBELibraryCopy beAcquireLibraryCopy() {
    return 0;
}

void beReleaseLibraryCopy(TBELibraryCopy) {}

TBEErr InitLoadedStream(TBELibraryCopy copy, const TBEConfig& config, std::uint32_t& samples,
                        std::uint32_t& maxBytes, THBEStream& stream) {
    if (copy != 0)
        return BE_ERR_NO_MORE_HANDLES;
    TBEConfig libraryConfig = config;
    libraryConfig.VbrAbrKbps = config.VbrAbrKbps * 1000;  // the library reads bits per second
    TDllCount chunkSamples = 0;
    TDllCount chunkBytes = 0;
    TDllStream libraryStream = nullptr;
    const TBEOpeningBatch opening;
    const TDllErr result =
        Api().initStream(&libraryConfig, &chunkSamples, &chunkBytes, &libraryStream);
    if (result != BE_ERR_SUCCESSFUL)
        return result;

    stream = Streams().Add(TStreamEntry{libraryStream, chunkSamples, chunkBytes});
    samples = chunkSamples;
    maxBytes = chunkBytes;
    return BE_ERR_SUCCESSFUL;
}

// The library writes up to the chunk's byte count without being told the
// size of the output, so a smaller output or a larger chunk is refused here.
TBEErr beEncodeChunk(THBEStream stream, std::span<std::int16_t> samples,
                     std::span<std::uint8_t> output, std::uint32_t& written) {
    written = 0;
    TStreamEntry entry;
    if (!FindStream(stream, entry))
        return BE_ERR_INVALID_HANDLE;
    if (samples.size() > entry.samplesPerChunk || output.size() < entry.maxBytes)
        return BE_ERR_BUFFER_TOO_SMALL;
    if (samples.empty())
        return BE_ERR_SUCCESSFUL;
    TDllCount count = 0;
    const TBEStreamCall call;
    const TDllErr result = Api().encodeChunk(entry.stream, static_cast<TDllCount>(samples.size()),
                                             samples.data(), output.data(), &count);
    if (result == BE_ERR_SUCCESSFUL)
        written = count <= output.size() ? count : 0;
    return result;
}

TBEErr beDeinitStream(THBEStream stream, std::span<std::uint8_t> output, std::uint32_t& written) {
    written = 0;
    TStreamEntry entry;
    if (!FindStream(stream, entry))
        return BE_ERR_INVALID_HANDLE;
    if (output.size() < entry.maxBytes)
        return BE_ERR_BUFFER_TOO_SMALL;
    TDllCount count = 0;
    const TBEStreamCall call;
    const TDllErr result = Api().deinitStream(entry.stream, output.data(), &count);
    if (result == BE_ERR_SUCCESSFUL)
        written = count <= output.size() ? count : 0;
    return result;
}

TBEErr beCloseStream(THBEStream stream) {
    const TBEStreamCall call;
    return Streams().Remove(stream, [](const TStreamEntry& entry) -> TBEErr {
        return Api().closeStream(entry.stream);
    });
}

TBEErr beWriteVBRHeader(const std::string& fileName) {
    if (!LameLoaded())
        return BE_ERR_INVALID_HANDLE;
    return Api().writeVBRHeader(fileName.c_str());
}
