// Whether the head of a file (its first bytes) is of a kind that the
// libsndfile input reads. WAV, RF64 and Wave64 never are: the program's own
// reader reads them, whatever libsndfile could make of them.
#pragma once

#include <cstdint>
#include <span>

// True for the signatures of the common kinds (FLAC, Ogg, AIFF and AIFF-C,
// CAF, an MP3 behind an ID3v2 tag, Sun AU), which are taken even when the
// head is too short for the library to open (a FLAC file whose cover picture
// is larger than the head); otherwise true when libsndfile opens the head
// itself as a file.
bool LooksLikeSndFile(std::span<const std::uint8_t> head);
