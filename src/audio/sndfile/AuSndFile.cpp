/*
 * Delivers any input libsndfile can read as interleaved little-endian integer PCM of 2, 3 or 4
 * bytes a sample. OpenFile provides a source that can be positioned, and OpenLibrary reads the
 * format from it and sizes the buffers. GetDataInternal then hands out pieces of FBlock, which
 * RefillBlock decodes anew once it is used up; SeekInternal moves the library's position and
 * empties the block. An input the library refuses raises nothing here: the reason is kept in
 * FUnreadable and reading gives no bytes.
 */
#include "audio/sndfile/AuSndFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "audio/AuProcs.h"
#include "audio/sndfile/SndFileIo.h"
#include "runtime/SyncObjs.h"

namespace {

// Bytes of one delivered block, as the WAV input has them.
constexpr std::uint32_t kBlockBytes = 16384;
constexpr std::int32_t kSpoolChunkBytes = 64 * 1024;

// How the samples of a subtype are read so that nothing it holds is lost.
TSndSampleKind KindOfSubtype(std::int32_t subtype) {
    // A width between two kinds goes up, not down: 12-bit DWVW is read as 16 bits, 20-bit ALAC as
    // 24.
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_VOX_ADPCM:
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_DPCM_8:
        case SF_FORMAT_DPCM_16:
        case SF_FORMAT_ALAC_16:
            return TSndSampleKind::sk16;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
            return TSndSampleKind::sk24;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return TSndSampleKind::skFloat;
        case SF_FORMAT_DOUBLE:
            return TSndSampleKind::skDouble;
        default:
            // 32-bit PCM and ALAC, and any width the library may add: the
            // widest integer it gives.
            return TSndSampleKind::sk32;
    }
}

// The lossy decoders seek by granule or by frame index, which need not land
// on the exact sample that decoding from the start reaches.
bool SeeksExactly(std::int32_t subtype) {
    switch (subtype) {
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return false;
        default:
            return true;
    }
}

std::uint32_t DeliveredSampleBytes(TSndSampleKind kind) {
    switch (kind) {
        case TSndSampleKind::sk16:
            return 2;
        case TSndSampleKind::sk24:
            return 3;
        // Floats and doubles take 4 bytes as well, because RefillBlock turns them into 32-bit
        // integers.
        default:
            return 4;
    }
}

void PutLittleEndian(std::uint8_t* at, std::uint32_t value, std::uint32_t bytes) {
    // Shifting gives the same order on any machine: 0x123456 in 3 bytes is written as 56 34 12.
    // Bits above the width are dropped.
    for (std::uint32_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::string Seconds(std::int64_t bytes, std::uint32_t frameBytes, std::uint32_t sampleRate) {
    char text[32];
    // For example 441,000 bytes in frames of 4 bytes are 110,250 frames, at 44,100 Hz "2.5".
    // Neither divisor may be zero; DeliveryNote tests both before it calls.
    const double seconds = static_cast<double>(bytes) / frameBytes / sampleRate;
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// The whole of a stream from where it stands, in memory.
std::unique_ptr<TMemoryStream> Spool(TStream& stream) {
    auto whole = std::make_unique<TMemoryStream>();
    std::vector<std::uint8_t> chunk(kSpoolChunkBytes);
    for (;;) {
        // A read may bring less than was asked, so only a result of zero or below ends the copy.
        const std::int32_t got = stream.Read(chunk.data(), kSpoolChunkBytes);
        if (got <= 0)
            break;
        whole->WriteBuffer(chunk.data(), got);
    }
    whole->SetPosition(0);
    return whole;
}

}  // namespace

TSndFileIn::TSndFileIn(TComponent* owner) : TAuFileIn(owner) {}

TSndFileIn::~TSndFileIn() {
    CloseFile();
}

const TPropertyTable& TSndFileIn::ClassProperties() const {
    using T = TSndFileIn;
    static const TPropertyTable table(
        "TSndFileIn", &ComponentProperties(),
        {PublishedInt64("StartSample", &T::StartSample, &T::SetStartSample),
         PublishedInt64("EndSample", &T::EndSample, &T::SetEndSample)});
    return table;
}

std::uint32_t TSndFileIn::DeliveredFrameBytes() const {
    // Zero tells that no library handle is open, which GetDataInternal takes as nothing to
    // deliver.
    return FFile ? FChannels * DeliveredSampleBytes(FSampleKind) : 0;
}

void TSndFileIn::OpenFile() {
    TCriticalSectionGuard guard(FOpenLock);
    if (FOpenCount != 0)
        return;
    // What an earlier open left is wiped first, so an input that turns out unreadable does not
    // show the format or length of the one before.
    FValid = false;
    FUnreadable.clear();
    FDelivered = 0;
    FAnnouncedSize = 0;
    FLibraryFormat = 0;
    FBitsPerSample = 0;
    FChannels = 0;
    FSampleRate = 0;
    FSize = 0;
    if (!FStreamAssigned)
        OwnStream(OpenNamedAuFileStream(FWideFileName, fmOpenRead | fmShareDenyWrite));
    // A move by nothing leaves the stream where it is and only tells whether it can be positioned;
    // a negative result means it cannot, and it is copied into memory.
    const bool positionable = FStream->Seek(0, TSeekOrigin::soCurrent) >= 0;
    FSource = FStream;
    if (!positionable) {
        try {
            FSpool = Spool(*FStream);
        } catch (const std::exception&) {
            FSpool.reset();
            // FOpenCount is still 0 here, so CloseFile would return without doing anything; a
            // stream opened above has to be released on the spot.
            if (!FStreamAssigned)
                ReleaseStream();
            const std::string name =
                FStreamAssigned ? std::string("the input") : "\"" + FFileName + "\"";
            throw EAuException("Not enough memory to read the audio data of " + name);
        }
        FSource = FSpool.get();
    }
    // The copy in memory can be positioned, so the read cycle can seek in it.
    FSeekable = true;
    OpenLibrary();
    // Counted as open even when OpenLibrary found nothing readable: FValid stays false, and
    // CloseFile still has the stream to release.
    ++FOpenCount;
}

void TSndFileIn::OpenLibrary() {
    // The library expects the format field to be zero when it opens a file for reading.
    SF_INFO info{};
    FFile = OpenSndFileStream(*FSource, info);
    if (!FFile) {
        // Without a handle, sf_strerror gives the error of the last open that failed, so it has to
        // be asked before another open.
        FUnreadable =
            std::string("The file cannot be read by libsndfile (") + sf_strerror(nullptr) + ")";
        return;
    }
    FLibraryFormat = info.format;
    const std::int32_t subtype = info.format & SF_FORMAT_SUBMASK;
    FSampleKind = KindOfSubtype(subtype);
    FExactSeek = SeeksExactly(subtype) && info.seekable != 0;
    if (info.channels <= 0 || info.samplerate <= 0) {
        FUnreadable = "The file holds no audio that can be read (" + std::to_string(info.channels) +
                      " channels at " + std::to_string(info.samplerate) + " Hz)";
        // Dropping the handle makes DeliveredFrameBytes return 0. Leaving here also keeps a frame
        // size of zero away from the divisions below.
        FFile.reset();
        return;
    }
    FChannels = static_cast<std::uint32_t>(info.channels);
    FSampleRate = static_cast<std::uint32_t>(info.samplerate);
    FBitsPerSample = 8 * DeliveredSampleBytes(FSampleKind);
    const std::uint32_t frameBytes = DeliveredFrameBytes();
    // Blocks hold whole frames: stereo at 24 bits has 6 bytes a frame, so 2,730 frames or 16,380
    // bytes. At least one frame is kept, however many channels there are.
    FBlockFrames = std::max<std::uint32_t>(1, kBlockBytes / frameBytes);
    FBlock.assign(std::size_t{FBlockFrames} * frameBytes, 0);
    // Only the buffer of the kind is used; a float one serves the seek of
    // the lossy kinds, which are all read as floats.
    const std::size_t samples = std::size_t{FBlockFrames} * FChannels;
    FShorts.assign(FSampleKind == TSndSampleKind::sk16 ? samples : 0, 0);
    FInts.assign(
        FSampleKind == TSndSampleKind::sk24 || FSampleKind == TSndSampleKind::sk32 ? samples : 0,
        0);
    FFloats.assign(FSampleKind == TSndSampleKind::skFloat ? samples : 0, 0.0F);
    FDoubles.assign(FSampleKind == TSndSampleKind::skDouble ? samples : 0, 0.0);
    // An MPEG stream without a length header has only an estimate of its
    // length (from its size and first frame), which may be off either way:
    // it is read to its end instead.
    const bool exactLength = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    // Frame counts from this limit on are not announced, as their size in bytes might not fit in
    // 64 bits; FSize and FAnnouncedSize then stay 0, as for an unknown length.
    const std::int64_t most = std::numeric_limits<std::int64_t>::max() / frameBytes;
    if (exactLength && info.frames > 0 && info.frames < most) {
        FSize = info.frames * std::int64_t{frameBytes};
        FAnnouncedSize = FSize;
    }
    FValid = true;
}

void TSndFileIn::CloseFile() {
    TCriticalSectionGuard guard(FOpenLock);
    if (FOpenCount == 0)
        return;
    // The handle goes first, because it reads through FSource, which is either the spool or the
    // stream released after it.
    FFile.reset();
    FSpool.reset();
    FSource = nullptr;
    ReleaseStream();
    FBlock.clear();
    FShorts = {};
    FInts = {};
    FFloats = {};
    FDoubles = {};
    FOpenCount = 0;
}

std::string TSndFileIn::UnreadableReason() const {
    return FUnreadable;
}

std::string TSndFileIn::DeliveryNote() const {
    // Worked out from the fields rather than by DeliveredFrameBytes, which gives 0 once the file
    // is closed. CloseFile leaves these fields and the counts alone, so the note can still be had
    // afterwards.
    const std::uint32_t frame = FChannels * DeliveredSampleBytes(FSampleKind);
    if (FDelivered == 0)
        return "the input holds no samples";
    // An empty note means that nothing is amiss: no length was announced, or at least that much
    // was delivered.
    if (FAnnouncedSize <= 0 || FDelivered >= FAnnouncedSize || frame == 0 || FSampleRate == 0)
        return {};
    return "the input ended after " + Seconds(FDelivered, frame, FSampleRate) + " s of the " +
           Seconds(FAnnouncedSize, frame, FSampleRate) + " s its header announces";
}

std::uint32_t TSndFileIn::RefillBlock() {
    SNDFILE* file = FFile.get();
    sf_count_t frames = 0;
    switch (FSampleKind) {
        case TSndSampleKind::sk16:
            frames = sf_readf_short(file, FShorts.data(), FBlockFrames);
            break;
        case TSndSampleKind::sk24:
        case TSndSampleKind::sk32:
            frames = sf_readf_int(file, FInts.data(), FBlockFrames);
            break;
        case TSndSampleKind::skFloat:
            frames = sf_readf_float(file, FFloats.data(), FBlockFrames);
            break;
        case TSndSampleKind::skDouble:
            frames = sf_readf_double(file, FDoubles.data(), FBlockFrames);
            break;
    }
    // The end of the input and a failed read both give 0, which leaves the block empty.
    if (frames <= 0)
        return 0;
    // Only the frames really read are converted; the last block of an input is usually shorter
    // than FBlockFrames.
    const auto samples = static_cast<std::size_t>(frames) * FChannels;
    const std::uint32_t width = DeliveredSampleBytes(FSampleKind);
    std::uint8_t* block = FBlock.data();
    for (std::size_t i = 0; i < samples; ++i) {
        std::uint32_t bits = 0;
        switch (FSampleKind) {
            case TSndSampleKind::sk16:
                // Through the unsigned type the sign is not spread into the upper bits: -2 becomes
                // 0xFFFE and is written as FE FF.
                bits = static_cast<std::uint16_t>(FShorts[i]);
                break;
            case TSndSampleKind::sk24:
            case TSndSampleKind::sk32:
                // The library gives every width left-justified in 32 bits;
                // the upper bytes are the sample.
                bits = static_cast<std::uint32_t>(FInts[i]) >> (8 * (4 - width));
                break;
            case TSndSampleKind::skFloat:
                bits = static_cast<std::uint32_t>(FloatSampleToInt32(FFloats[i]));
                break;
            case TSndSampleKind::skDouble:
                bits = static_cast<std::uint32_t>(FloatSampleToInt32(FDoubles[i]));
                break;
        }
        PutLittleEndian(block + width * i, bits, width);
    }
    return static_cast<std::uint32_t>(width * samples);
}

void TSndFileIn::GetDataInternal(std::uint8_t*& buffer, std::uint32_t& bytes) {
    if (!FBusy)
        throw EAuException("The Stream is not opened");
    const std::uint32_t frame = DeliveredFrameBytes();
    if (frame == 0) {
        buffer = nullptr;
        bytes = 0;
        return;
    }
    // FBufStart is the position, counted from 1, of the next byte to deliver, and FBufEnd that of
    // the last one filled. The block is used up when the start has passed the end, which is also
    // how SeekInternal leaves it with 1 and 0.
    if (FBufStart > FBufEnd) {
        FBufStart = 1;
        FBufEnd = RefillBlock();
    }
    // Only whole frames go out: 1,000 bytes asked with frames of 6 give 996, and a request smaller
    // than one frame gives none. Since the block is filled in whole frames too, what is left in it
    // stays a multiple of the frame.
    bytes -= bytes % frame;
    const std::uint32_t left = FBufStart <= FBufEnd ? FBufEnd - FBufStart + 1 : 0;
    // A call does not reach across two blocks, so the caller may get less than it asked for and
    // has to ask again; 0 bytes for a request of at least one frame means the end.
    bytes = std::min(bytes, left);
    // The pointer leads into FBlock itself, so its bytes hold only until a later call refills the
    // block or the file is closed.
    buffer = bytes > 0 ? FBlock.data() + (FBufStart - 1) : nullptr;
    FBufStart += bytes;
    FDelivered += bytes;
}

bool TSndFileIn::DecodeUpTo(std::int64_t frame) {
    // Decodes from the first frame and throws the samples away, so the position is the one that
    // reading from the start reaches. A file the library cannot seek in fails here, before FFloats
    // is used, which is empty for the kinds not read as floats.
    if (sf_seek(FFile.get(), 0, SEEK_SET) != 0)
        return false;
    std::int64_t left = frame;
    while (left > 0) {
        // Each read is bounded by the buffer: with blocks of 2,048 frames, frame 10,000 takes four
        // full reads and one of 1,808.
        const sf_count_t ask = std::min<std::int64_t>(left, FBlockFrames);
        const sf_count_t got = sf_readf_float(FFile.get(), FFloats.data(), ask);
        // The input ended before the wanted frame, so the seek fails.
        if (got <= 0)
            return false;
        left -= got;
    }
    return true;
}

bool TSndFileIn::SeekInternal(std::int64_t& sampleNum) {
    // The block is emptied before anything can fail, so samples decoded at the old position are
    // not delivered after a seek.
    FBufStart = 1;
    FBufEnd = 0;
    if (sampleNum < 0 || !FFile)
        return false;
    if (!FExactSeek)
        return DecodeUpTo(sampleNum);
    // sf_seek counts frames, not single samples of a channel, and returns the frame reached or -1;
    // anything but the wanted frame is a failure.
    return sf_seek(FFile.get(), sampleNum, SEEK_SET) == sampleNum;
}
