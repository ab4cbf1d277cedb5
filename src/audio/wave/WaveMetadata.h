// Title, artist and the like that a WAV file carries beside its audio, read
// so that they can be carried over into the tags of the MP3 file.
//
// This is a pass of its own over the file, apart from the WAV input: it never
// touches the audio path. It takes the chunks from the chunk reader that the
// WAV input's header walk uses too (RiffChunkReader.h: RIFF, RF64, BW64 and
// Wave64, its limits), passes over every chunk it does not read (the data
// chunk above all), and reads the body of a metadata chunk only up to a
// bound, so a huge or lying chunk costs no more than that. Whatever cannot be
// read is left empty.
//
// The chunks read:
//
//   "LIST" with list type "INFO": sub-chunks of the same form, each a text,
//          usually ending in a zero byte: INAM title, IART artist, IPRD
//          album, ICRD creation date, ICMT comment, IGNR genre, ITRK (or
//          IPRT) track. Text that is valid UTF-8 is taken as UTF-8, any other
//          as ISO-8859-1.
//   "bext" (broadcast wave), fixed fields, zero-padded ASCII:
//          offset   0  256  description        (taken as the title)
//          offset 256   32  originator         (taken as the artist)
//          offset 288   32  originator reference
//          offset 320   10  origination date "yyyy-mm-dd" (its year is taken)
//   "id3 " or "ID3 ": an ID3v2 tag, read by the ID3v2 tag kind.
//
// Each field comes from the INFO chunk when it has it, else from the bext
// chunk, else from the ID3v2 tag.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audio/InputTags.h"

using TWaveMetadata = TInputTags;

// Reads the named file's metadata chunks; empty fields when it cannot be
// opened or is not a RIFF/WAVE file.
TWaveMetadata ReadWaveMetadata(const std::string& fileName);

// The same pass over a whole file held in memory.
TWaveMetadata ParseWaveMetadata(std::span<const std::uint8_t> file);
