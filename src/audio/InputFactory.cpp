#include "audio/InputFactory.h"

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "audio/HeadReplayStream.h"
#ifdef RONDEL_HAVE_SNDFILE
#include "audio/sndfile/AuSndFile.h"
#include "audio/sndfile/SndFileHead.h"
#include "audio/sndfile/SndFileTags.h"
#endif
#include "audio/wave/AuWave.h"
#include "audio/wave/WaveHeader.h"
#include "audio/wave/WaveMetadata.h"
#include "os/CodePage.h"
#include "os/FileHandle.h"
#include "os/FileSystem.h"
#include "runtime/Exception.h"

namespace {

std::unique_ptr<TAuFileIn> CreateWaveIn() {
    return std::make_unique<TWaveIn>(nullptr);
}

#ifdef RONDEL_HAVE_SNDFILE
// The Windows build's libsndfile is built without its MPEG kinds.
#ifdef _WIN32
constexpr std::string_view kSndFileKinds =
    "FLAC, Ogg Vorbis, Opus, AIFF, AIFF-C, CAF, Sun AU and the other kinds of libsndfile";
#else
constexpr std::string_view kSndFileKinds =
    "FLAC, Ogg Vorbis, Opus, AIFF, AIFF-C, CAF, MP3, Sun AU and the other kinds of libsndfile";
#endif

std::unique_ptr<TAuFileIn> CreateSndFileIn() {
    return std::make_unique<TSndFileIn>(nullptr);
}
#endif

// The WAV reader goes first: a WAV, RF64 or Wave64 file is always its own,
// whatever libsndfile could make of it.
const auto kInputKinds = std::to_array<TInputKind>({
    {"WAV", "WAV (RIFF, RF64, BW64 and Wave64)", &LooksLikeWave, &CreateWaveIn, &ReadWaveMetadata},
#ifdef RONDEL_HAVE_SNDFILE
    {"libsndfile", kSndFileKinds, &LooksLikeSndFile, &CreateSndFileIn, &ReadSndFileTags},
#endif
});

// Where a head that no row recognises goes (see the header).
const TInputKind& kUnrecognised = kInputKinds[0];

const TInputKind& KindFor(std::span<const std::uint8_t> head) {
    const TInputKind* kind = RecogniseInput(head);
    return kind != nullptr ? *kind : kUnrecognised;
}

bool Recognised(std::span<const std::uint8_t> head) {
    return RecogniseInput(head) != nullptr;
}

// Up to kInputHeadBytes from the stream's position; fewer where it ends.
std::vector<std::uint8_t> ReadHead(TStream& stream) {
    std::vector<std::uint8_t> head(kInputHeadBytes);
    std::size_t filled = 0;
    while (filled < head.size()) {
        const std::int32_t got =
            stream.Read(head.data() + filled, static_cast<std::int32_t>(head.size() - filled));
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    head.resize(filled);
    return head;
}

}  // namespace

const TInputKind* RecogniseInput(std::span<const std::uint8_t> head) {
    for (const TInputKind& kind : kInputKinds) {
        if (kind.Recognises(head))
            return &kind;
    }
    return nullptr;
}

TChosenInput::TChosenInput(const TInputKind& kind, std::unique_ptr<TStream> stream)
    : kind_(kind), stream_(std::move(stream)), input_(kind.Create()) {
    if (stream_)
        input_->SetStream(stream_.get());
}

TChosenInput ChooseInputForFile(const std::string& fileName) {
    std::unique_ptr<TAuFileStream> file;
    try {
        file = OpenNamedAuFileStream(SystemToWide(fileName), fmOpenRead | fmShareDenyWrite);
    } catch (const std::exception&) {
        TChosenInput chosen(kUnrecognised, nullptr);
        chosen.Input().SetFileName(fileName);
        return chosen;
    }
    const bool seekable = file->Seek(0, TSeekOrigin::soCurrent) >= 0;
    std::vector<std::uint8_t> head = ReadHead(*file);
    const TInputKind& kind = KindFor(head);
    const bool recognised = Recognised(head);
    if (seekable) {
        file.reset();  // the component opens the file again, by its name
        TChosenInput chosen(kind, nullptr);
        chosen.Input().SetFileName(fileName);
        chosen.SetRecognised(recognised);
        return chosen;
    }
    TChosenInput chosen(kind,
                        std::make_unique<THeadReplayStream>(std::move(head), std::move(file)));
    chosen.Input().SetFileName(fileName);
    chosen.SetRecognised(recognised);
    return chosen;
}

TChosenInput ChooseInputForStream(std::unique_ptr<TStream> stream) {
    std::vector<std::uint8_t> head = ReadHead(*stream);
    const TInputKind& kind = KindFor(head);
    const bool recognised = Recognised(head);
    TChosenInput chosen(kind,
                        std::make_unique<THeadReplayStream>(std::move(head), std::move(stream)));
    chosen.SetRecognised(recognised);
    return chosen;
}

std::string UnrecognisedInputNote() {
    std::string kinds;
    for (const TInputKind& kind : kInputKinds) {
        if (!kinds.empty())
            kinds += ", ";
        kinds += kind.Reads;
    }
    return "note: the input is none of the kinds read: " + kinds;
}

TInputTags ReadInputTags(const std::string& fileName) {
    // Not even opened: opening a named pipe waits for its writer, and
    // closing it again could break the writer's pipe before the conversion
    // opens it.
    if (!FollowLinks(fileName).Regular)
        return {};
    // A file that is there but fails its open or its read is no file without
    // tags: the run would say it succeeded without them.
    const TFileHandle file(FileOpenReadOnly(fileName));
    if (!file.Valid())
        throw Exception("Cannot open \"" + fileName +
                        "\": " + SystemErrorMessage(LastSystemError()));
    std::vector<std::uint8_t> head(kInputHeadBytes);
    const std::int64_t got = FileRead(file.Get(), head);
    if (got < 0)
        throw EReadError("\"" + fileName + "\"", SystemErrorMessage(LastSystemError()));
    head.resize(static_cast<std::size_t>(got));
    return KindFor(head).ReadTags(fileName);
}
