/*
 * Loads a cover image into memory and labels it with a MIME type, or says why it was turned down.
 * The checks run in sequence: open, size, limit, read, signature. A failure at any of them leaves
 * through Refused, so the result holds either a picture or an error line.
 */
#include "cmd/CoverPicture.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "os/FileHandle.h"
#include "os/FileSystem.h"

namespace {

struct TImageSignature {
    std::string_view Leading;  // the first bytes of every such file
    std::string_view MimeType;
};

// Each length runs to the literal's first zero byte, 3 for JPEG and 8 for PNG; a signature
// containing a zero would be cut short.
constexpr std::array<TImageSignature, 2> kImageSignatures{{
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
}};

std::optional<std::string_view> MimeTypeOf(std::span<const std::uint8_t> data) {
    for (const TImageSignature& signature : kImageSignatures) {
        // The size test must come first, because std::equal does not check the end of data; an
        // empty file matches nothing.
        if (data.size() >= signature.Leading.size() &&
            std::equal(signature.Leading.begin(), signature.Leading.end(), data.begin(),
                       [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return signature.MimeType;
    }
    return std::nullopt;
}

TCoverRead Refused(const std::string& fileName, const std::string& reason) {
    return TCoverRead{std::nullopt, "Option --cover: " + fileName + " " + reason + "."};
}

}  // namespace

TCoverRead ReadCoverPicture(const std::string& fileName) {
    const TFileHandle file(FileOpenReadOnly(fileName));
    if (!file.Valid())
        return Refused(fileName, "cannot be opened: " + SystemErrorMessage(LastSystemError()));
    const std::int64_t size = FileGetSize(file.Get());
    if (size < 0)
        return Refused(fileName, "cannot be read: " + SystemErrorMessage(LastSystemError()));
    // Tested before the buffer is allocated; exactly 16777216 bytes still pass.
    if (size > kLargestCoverBytes)
        return Refused(fileName, "is larger than 16 MiB");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (FileRead(file.Get(), data) != size)
        return Refused(fileName, "cannot be read: " + SystemErrorMessage(LastSystemError()));
    const std::optional<std::string_view> mimeType = MimeTypeOf(data);
    if (!mimeType)
        return Refused(fileName, "is no JPEG or PNG image");
    // The MIME type views the constant table, not data, so moving data leaves it intact.
    return TCoverRead{TId3v2Picture{std::string(*mimeType), std::move(data)}, {}};
}
