// Byte streams: the abstract stream, a stream over an operating-system file
// handle (a file descriptor on Linux) and a stream held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
  public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream();

    // Move up to count bytes and return how many moved (0 at the end or on a
    // failure; a negative count moves nothing). A stream whose source can
    // fail (a file, a pipe) raises EReadError instead of reporting a failed
    // read as the end.
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
    virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
    // Returns the new position, or -1 when the stream cannot move there.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position();
    void SetPosition(std::int64_t position);
    // The size; the position is left where it was.
    std::int64_t Size();
    // The base cannot change its size and does nothing.
    virtual void SetSize(std::int64_t newSize);

    // Read or write exactly count bytes, else raise EStreamError.
    void ReadBuffer(void* buffer, std::int32_t count);
    void WriteBuffer(const void* buffer, std::int32_t count);

    // Copies count bytes from the source's position; a count of 0 or less
    // copies the whole source from its start. Raises EStreamError when the
    // source ends early or the write falls short. Returns the bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a file descriptor that the caller owns: the stream never
// closes it (a subclass that opens its own handle closes it).
class THandleStream : public TStream {
  public:
    // source: how a read error names what the handle reads ("\"<file
    // name>\"", "standard input").
    explicit THandleStream(int fd, std::string source = "the stream")
        : handle_(fd), source_(std::move(source)) {}

    int Handle() const { return handle_; }
    const std::string& Source() const { return source_; }

    // Reads until count bytes have come or the file ends. A read the system
    // refuses raises EReadError with its text: a disk that fails or a share
    // that drops must not look like the end of the data.
    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // Truncates or extends the file and moves to its new end; raises
    // EStreamError with the system's text.
    void SetSize(std::int64_t newSize) override;

  protected:
    int handle_;

  private:
    std::string source_;
};

// Opening files for handle streams. Access and sharing follow the Windows
// model the file streams were designed with; on Linux sharing is advisory
// and is not enforced (any process with permission may open the file).
enum class TFileAccess { faRead, faWrite, faReadWrite };
enum class TFileShare { fsNone, fsRead, fsWrite, fsReadWrite };

// An open file descriptor, or the error number of the failed attempt.
struct TFileOpenResult {
    int handle = -1;  // -1 when the open failed
    int errorCode = 0;
};

// Opens an existing file; a directory is refused (EISDIR). Never creates.
TFileOpenResult FileOpenHandle(const std::string& fileName, TFileAccess access, TFileShare share);
// Creates the file, or empties it when it exists, for reading and writing.
TFileOpenResult FileCreateHandle(const std::string& fileName);
// Closes a handle returned by the two above; -1 is ignored.
void FileCloseHandle(int handle);
// The error number the platform uses for an invalid argument.
int InvalidArgumentError();

// A stream whose bytes are held in memory. The position may be set past the
// end; a write there fills the gap with zero bytes.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;

    std::int32_t Read(void* buffer, std::int32_t count) override;
    std::int32_t Write(const void* buffer, std::int32_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    // Grows (with zero bytes) or shrinks the content; a position past the new
    // end moves to the end. Raises EStreamError when memory runs out.
    void SetSize(std::int64_t newSize) override;

    // The content; valid until the size changes.
    const std::uint8_t* Memory() const { return data_.data(); }
    std::uint8_t* Memory() { return data_.data(); }

    // Empties the stream and rewinds it.
    void Clear();
    // Replaces the content with the whole of the source (read from its start).
    void LoadFromStream(TStream& source);
    // Writes the whole content to the destination at its position.
    void SaveToStream(TStream& dest) const;
    // Replaces the content with the file's bytes; EFOpenError when it cannot be opened.
    void LoadFromFile(const std::string& fileName);
    // Creates (or empties) the file and writes the content to it; EFCreateError
    // when it cannot be created.
    void SaveToFile(const std::string& fileName) const;

  private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};
