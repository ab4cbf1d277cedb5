/*
 * Moves bytes between callers, file descriptors and a memory buffer through a small set of virtual
 * calls. The base class builds position, size, exact-count transfers and copying on Read, Write
 * and Seek, so a subclass that supplies those three gets the rest. The handle stream repeats
 * single system transfers, while the memory stream copies to and from a vector and keeps its own
 * position. Loading or saving a file opens a descriptor, wraps it in a handle stream and hands
 * that to the stream-to-stream routine.
 */
#include "runtime/Streams.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>

#include "os/FileHandle.h"
#include "os/FileSystem.h"
#include "runtime/Exception.h"

namespace {

// Closes the handle it holds when it goes out of scope.
class FileHandle {
  public:
    explicit FileHandle(int handle) : handle_(handle) {}
    ~FileHandle() { FileCloseHandle(handle_); }
    // A copy would close the same descriptor a second time, by when its number may belong to
    // another file.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return handle_; }

  private:
    int handle_;
};

constexpr std::int32_t kCopyChunk = 64 * 1024;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

}  // namespace

TStream::~TStream() = default;

std::int64_t TStream::Position() {
    return Seek(0, TSeekOrigin::soCurrent);
}

void TStream::SetPosition(std::int64_t position) {
    Seek(position, TSeekOrigin::soBeginning);
}

// Measured by seeking to the end and back, so the position is briefly at the end; nothing else may
// use the stream between these calls.
std::int64_t TStream::Size() {
    const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
    // A count of 0 succeeds without calling Read. A negative count raises, because Read then
    // returns 0, which differs from it.
    if (count != 0 && Read(buffer, count) != count)
        throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
    if (count != 0 && Write(buffer, count) != count)
        throw EStreamError("Stream write error");
}

// Copies through one buffer in pieces of at most kCopyChunk: 150000 bytes go as 65536, 65536 and
// 18928. When a piece raises, the pieces before it are already in this stream.
std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count <= 0) {
        source.SetPosition(0);
        // Size returns to the position it found, so the copy still starts at 0.
        count = source.Size();
    }
    // Sized to the smaller of the request and one chunk; the lower bound of 1 keeps the buffer
    // non-empty when the source is empty.
    std::vector<std::uint8_t> chunk(
        static_cast<size_t>(std::min<std::int64_t>(std::max<std::int64_t>(count, 1), kCopyChunk)));
    for (std::int64_t left = count; left > 0;) {
        const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(left, kCopyChunk));
        source.ReadBuffer(chunk.data(), part);
        WriteBuffer(chunk.data(), part);
        left -= part;
    }
    return count;
}

// THandleStream

// A short transfer is continued until the request is met; the stream
// reports how many bytes really moved, and its callers decide whether fewer
// is an error. Only the end of the file gives fewer: a failed read raises,
// and what came before it in this call is given up with the run.
std::int32_t THandleStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    const std::span<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer),
                                        static_cast<std::size_t>(count));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t got = FileReadOnce(handle_, bytes.subspan(done));
        if (got < 0)
            throw EReadError(source_, SystemErrorMessage(LastSystemError()));
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int32_t>(done);
}

std::int32_t THandleStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0)
        return 0;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(buffer),
                                              static_cast<std::size_t>(count));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t put = FileWriteOnce(handle_, bytes.subspan(done));
        // Zero stops the loop as well as an error, since repeating a write that makes no progress
        // could go on forever. The short count returned is what WriteBuffer turns into
        // EStreamError.
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<std::int32_t>(done);
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const TFileSeekOrigin fileOrigin =
        origin == TSeekOrigin::soCurrent ? TFileSeekOrigin::fsoCurrent
        : origin == TSeekOrigin::soEnd   ? TFileSeekOrigin::fsoEnd
                                         : TFileSeekOrigin::fsoBeginning;
    return FileSeek(handle_, offset, fileOrigin);
}

// TMemoryStream

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    const auto size = static_cast<std::int64_t>(data_.size());
    // Seek accepts positions past the end, so this test must come before the subtraction below,
    // whose negative result would become a huge memcpy length.
    if (count <= 0 || position_ < 0 || position_ >= size)
        return 0;
    // With 10 bytes held, position 7 and count 5, this moves 3. The result never exceeds count, so
    // the narrowing cast cannot lose bits.
    const auto moved = static_cast<std::int32_t>(std::min<std::int64_t>(size - position_, count));
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(moved));
    position_ += moved;
    return moved;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0 || position_ < 0)
        return 0;
    // The new end must stay representable; past it nothing is written.
    if (position_ > std::numeric_limits<std::int64_t>::max() - count)
        return 0;
    const std::int64_t end = position_ + count;
    // Growth comes before the copy because resizing may move the buffer. With 4 bytes held,
    // position 10 and count 2, the size becomes 12, bytes 4 to 9 are zero and the new data fills
    // 10 and 11.
    if (end > static_cast<std::int64_t>(data_.size())) {
        const std::int64_t position = position_;
        SetSize(end);
        position_ = position;
    }
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    switch (origin) {
        case TSeekOrigin::soBeginning:
            base = 0;
            break;
        case TSeekOrigin::soCurrent:
            base = position_;
            break;
        case TSeekOrigin::soEnd:
            base = static_cast<std::int64_t>(data_.size());
            break;
    }
    std::int64_t target = 0;
    // The sum goes to a local first, so a refused move leaves position_ unchanged. From the end of
    // 10 bytes, offset -3 gives 7 and offset -11 gives -1. There is no upper check, and the
    // content does not grow until a write.
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return -1;
    position_ = target;
    return position_;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0)
        throw EStreamError("Stream size cannot be negative");
    if (static_cast<std::uint64_t>(newSize) > data_.max_size()) {
        throw EStreamError("Out of memory while expanding memory stream");
    }
    // A failed resize leaves the bytes as they were, and position_ is adjusted only afterwards, so
    // the stream is unchanged when this raises. Both library exceptions become the one type that
    // callers of a stream expect.
    try {
        data_.resize(static_cast<size_t>(newSize));
    } catch (const std::bad_alloc&) {
        throw EStreamError("Out of memory while expanding memory stream");
    } catch (const std::length_error&) {
        throw EStreamError("Out of memory while expanding memory stream");
    }
    position_ = std::min(position_, newSize);
}

void TMemoryStream::Clear() {
    data_.clear();
    // Clearing a vector keeps its capacity; this asks for the memory to be given back too.
    data_.shrink_to_fit();
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    // The old content is resized before anything is read, so a read that raises does not bring it
    // back. A source whose size comes out as -1 is refused here.
    SetSize(size);
    for (std::int64_t done = 0; done < size;) {
        const auto part = static_cast<std::int32_t>(std::min(size - done, kInt32Max));
        source.ReadBuffer(data_.data() + done, part);
        done += part;
    }
    position_ = 0;
}

// Reads data_ directly, so position_ is neither used nor moved.
void TMemoryStream::SaveToStream(TStream& dest) const {
    const auto size = static_cast<std::int64_t>(data_.size());
    for (std::int64_t done = 0; done < size;) {
        const auto part = static_cast<std::int32_t>(std::min(size - done, kInt32Max));
        dest.WriteBuffer(data_.data() + done, part);
        done += part;
    }
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    const TFileOpenResult opened =
        FileOpenHandle(fileName, TFileAccess::faRead, TFileShare::fsRead);
    if (opened.handle < 0)
        throw EFOpenError(fileName, SystemErrorMessage(opened.errorCode));
    // Declared before the stream so that it outlives it; the descriptor is closed on return and
    // also when loading raises.
    const FileHandle file(opened.handle);
    THandleStream stream(file.Get());
    LoadFromStream(stream);
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    // An existing file is already emptied at this point, so a write that fails later leaves only
    // what was written until then.
    const TFileOpenResult created = FileCreateHandle(fileName);
    if (created.handle < 0)
        throw EFCreateError(fileName, SystemErrorMessage(created.errorCode));
    const FileHandle file(created.handle);
    THandleStream stream(file.Get());
    SaveToStream(stream);
}
