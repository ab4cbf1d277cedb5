// The tag texts of a conversion: what the command line gives, or with
// --copy-tags what the WAV file carries where the command line does not give
// a field; and the rule that keeps what ID3v1 cannot hold in an ID3v2 tag.
#pragma once

#include <optional>

#include "audio/mp3/AuLame.h"
#include "cmd/RondelCmd.h"

// Fills the output's ID3v1 fields (with a genre or a track from the file,
// the block that carries them); and its ID3v2 tag as well (which it then
// writes) when a text does not fit ID3v1, when a title, artist or album is
// not plain ASCII, when the block cannot hold the genre or track as given,
// when there is a cover picture, or when --id3v2 asks for it.
void SetOutputTags(TMP3Out& mp3Out, const TDriverOptions& options,
                   const std::optional<TId3v2Picture>& cover);
