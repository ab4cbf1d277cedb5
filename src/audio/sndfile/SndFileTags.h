// The texts that a file of one of libsndfile's kinds carries, for
// --copy-tags, read from the kind's own metadata:
//
//   FLAC        the VORBIS_COMMENT metadata block;
//   Ogg         the comment header of the first stream (Vorbis, Opus, FLAC);
//               in both, a comment is "KEY=value" in UTF-8 with the key in
//               any case: TITLE, ARTIST, ALBUM, DATE (else YEAR),
//               TRACKNUMBER, GENRE, COMMENT (else DESCRIPTION);
//   AIFF/AIFF-C the NAME (title), AUTH (artist) and ANNO (comment) chunks,
//               then an "ID3 " chunk for what they leave empty;
//   any kind    an ID3v2 tag at the start of the file (MP3, and FLAC that a
//               tagger gave one) for what the above leave empty, then the
//               texts libsndfile itself reports (CAF and the rest).
//
// Metadata is read only up to a bound per block, so a huge or lying block
// costs no more than that. Whatever cannot be read is left empty.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audio/InputTags.h"
#include "runtime/Streams.h"

// The texts of the named file; empty fields when it cannot be opened.
TInputTags ReadSndFileTags(const std::string& fileName);

// The same for a stream that can be positioned, read from its start.
TInputTags ReadSndFileTagsFrom(TStream& file);

// The comment fields of a Vorbis comment block (vendor string, count, then
// the comments), as FLAC and Ogg carry it.
TInputTags ParseVorbisComments(std::span<const std::uint8_t> block);
