// The picture of --cover: read whole before anything is written, and taken
// only when its content is a JPEG or PNG image of at most 16 MiB.
#pragma once

#include <optional>
#include <string>

#include "audio/tags/AuTags.h"

inline constexpr std::int64_t kLargestCoverBytes = std::int64_t{16} << 20;

struct TCoverRead {
    std::optional<TId3v2Picture> Picture;
    std::string Error;  // the line that refuses the file; empty when it was taken
};

// The picture with its MIME type, recognised by its first bytes whatever the
// file's name says.
TCoverRead ReadCoverPicture(const std::string& fileName);
