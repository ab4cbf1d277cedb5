// The texts an input file carries beside its audio (title, artist and the
// like), read so that --copy-tags can carry them over into the MP3's tags.
// Every kind of input fills the same fields, each from its own metadata.
#pragma once

#include <string>

// Text in the system code page; empty when the file has none.
struct TInputTags {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Year;  // as the file has it, a date or a year
    std::string Comment;
    std::string Genre;
    std::string Track;
};
