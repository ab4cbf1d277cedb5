/*
 * Decides from the head in three steps: wave containers are refused, fixed signatures are
 * accepted, and only a head that passes both undecided is copied into memory and tried with
 * libsndfile. The refusal must come first, because libsndfile opens wave files too and would claim
 * them.
 */
#include "audio/sndfile/SndFileHead.h"

#include <algorithm>
#include <string_view>

#include "audio/sndfile/SndFileIo.h"
#include "runtime/Streams.h"

namespace {

bool StartsWith(std::span<const std::uint8_t> head, std::string_view text, std::size_t at = 0) {
    // The size test comes first so that the comparison never runs past a short head.
    return head.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool IsWaveContainer(std::span<const std::uint8_t> head) {
    return StartsWith(head, "RIFF") || StartsWith(head, "RIFX") || StartsWith(head, "RF64") ||
           StartsWith(head, "BW64") || StartsWith(head, "riff");
}

bool HasKnownSignature(std::span<const std::uint8_t> head) {
    if (StartsWith(head, "fLaC") || StartsWith(head, "OggS") || StartsWith(head, "caff") ||
        StartsWith(head, ".snd") || StartsWith(head, "ID3"))
        return true;
    // The form type stands at offset 8, behind "FORM" and a four-byte size.
    return StartsWith(head, "FORM") && (StartsWith(head, "AIFF", 8) || StartsWith(head, "AIFC", 8));
}

bool LibraryOpens(std::span<const std::uint8_t> head) {
    TMemoryStream file;
    if (!head.empty())
        file.WriteBuffer(head.data(), static_cast<std::int32_t>(head.size()));
    // Writing left the position at the end.
    file.SetPosition(0);
    SF_INFO info{};
    const TSndFileHandle opened = OpenSndFileStream(file, info);
    return opened && info.channels > 0 && info.samplerate > 0;
}

}  // namespace

bool LooksLikeSndFile(std::span<const std::uint8_t> head) {
    if (IsWaveContainer(head))
        return false;
    return HasKnownSignature(head) || LibraryOpens(head);
}
