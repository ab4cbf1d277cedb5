// Files for the tag tests: a memory file holding given bytes, and reading a
// handle's whole content back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/FileHandle.h"

using TagBytes = std::vector<std::uint8_t>;

inline TagBytes ToBytes(std::string_view text) {
    return TagBytes(text.begin(), text.end());
}

// A memory file holding bytes, positioned at position.
inline TFileHandle MemoryFileWith(const TagBytes& bytes, std::int64_t position = 0) {
    TFileHandle file(MemoryFileCreate());
    EXPECT_TRUE(file.Valid());
    EXPECT_EQ(FileWrite(file.Get(), bytes), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(FileSeek(file.Get(), position, TFileSeekOrigin::fsoBeginning), position);
    return file;
}

// The whole content of the file; the position is kept.
inline TagBytes ContentOf(int handle) {
    const std::int64_t position = FilePosition(handle);
    const std::int64_t size = FileGetSize(handle);
    TagBytes bytes(static_cast<std::size_t>(size < 0 ? 0 : size));
    FileSeek(handle, 0, TFileSeekOrigin::fsoBeginning);
    EXPECT_EQ(FileRead(handle, bytes), size);
    FileSeek(handle, position, TFileSeekOrigin::fsoBeginning);
    return bytes;
}

// ID3v2 pieces built by hand, for the reader's tests.
inline void AppendSynchsafe(TagBytes& out, std::uint32_t value) {
    for (int shift = 21; shift >= 0; shift -= 7) out.push_back((value >> shift) & 0x7F);
}

inline void AppendBigEndian(TagBytes& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back((value >> (8 * i)) & 0xFF);
}

// One frame of the given major version (2, 3 or 4) with the body as given.
inline TagBytes Id3v2Frame(int version, std::string_view id, const TagBytes& body) {
    TagBytes frame(id.begin(), id.end());
    const auto size = static_cast<std::uint32_t>(body.size());
    if (version == 2) {
        AppendBigEndian(frame, size, 3);
    } else {
        if (version == 3)
            AppendBigEndian(frame, size, 4);
        else
            AppendSynchsafe(frame, size);
        frame.push_back(0);
        frame.push_back(0);
    }
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A text frame body: encoding byte and the encoded text bytes.
inline TagBytes TextBody(std::uint8_t encoding, const TagBytes& text) {
    TagBytes body{encoding};
    body.insert(body.end(), text.begin(), text.end());
    return body;
}

inline TagBytes Utf16Le(std::u16string_view text, bool byteOrderMark) {
    TagBytes bytes;
    if (byteOrderMark)
        bytes = {0xFF, 0xFE};
    for (const char16_t unit : text) {
        bytes.push_back(unit & 0xFF);
        bytes.push_back(unit >> 8);
    }
    return bytes;
}

// A whole tag: header with the size of frames and padding, the frames, the
// padding.
inline TagBytes Id3v2Tag(int version, std::uint8_t flags, const std::vector<TagBytes>& frames,
                         std::size_t padding = 0, std::uint8_t revision = 0) {
    TagBytes body;
    for (const TagBytes& frame : frames) body.insert(body.end(), frame.begin(), frame.end());
    body.resize(body.size() + padding, 0);
    TagBytes tag{'I', 'D', '3', static_cast<std::uint8_t>(version), revision, flags};
    AppendSynchsafe(tag, static_cast<std::uint32_t>(body.size()));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

inline TagBytes Concat(TagBytes a, const TagBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
