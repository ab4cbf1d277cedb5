// Raw file handles: the operations that the tag file operations perform on an
// open file, and a memory-mapped view of a whole file.
//
// A handle is a file descriptor; kNoFileHandle (-1) stands for no file. Every
// operation reports failure through its result (-1 or false) and raises
// nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

constexpr int kNoFileHandle = -1;

enum class TFileSeekOrigin { fsoBeginning, fsoCurrent, fsoEnd };

// Opens an existing file for reading and writing, for reading only, or creates
// (or empties) a file for reading and writing. kNoFileHandle on failure.
int FileOpenReadWrite(const std::string& fileName);
int FileOpenReadOnly(const std::string& fileName);
int FileCreate(const std::string& fileName);

// A file that lives in memory only, for reading and writing.
int MemoryFileCreate();

void FileClose(int handle);

// Owns a handle and closes it with itself.
class TFileHandle {
  public:
    TFileHandle() = default;
    explicit TFileHandle(int handle) : handle_(handle) {}
    ~TFileHandle() { Reset(); }
    TFileHandle(TFileHandle&& other) noexcept : handle_(other.Release()) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;

    int Get() const { return handle_; }
    bool Valid() const { return handle_ != kNoFileHandle; }
    int Release();
    void Reset(int handle = kNoFileHandle);

  private:
    int handle_ = kNoFileHandle;
};

// Reads up to buffer.size() bytes at the current position; fewer only at the
// end of the file. Returns the number read, or -1 when the read fails.
std::int64_t FileRead(int handle, std::span<std::uint8_t> buffer);

// Writes the bytes at the current position. Returns the number written (fewer
// than given when the file cannot take more), or -1 when nothing could be.
std::int64_t FileWrite(int handle, std::span<const std::uint8_t> bytes);

// One read or write call of the platform beneath FileRead and FileWrite: the
// number of bytes it moved (possibly fewer than asked; 0 at the end of the
// file, and at the end of a pipe whose writer has gone), or -1 when it
// failed, LastSystemError() then telling why.
std::int64_t FileReadOnce(int handle, std::span<std::uint8_t> buffer);
std::int64_t FileWriteOnce(int handle, std::span<const std::uint8_t> bytes);

// Moves the position; returns the new position from the start, or -1 (also
// when the new position would lie before the start).
std::int64_t FileSeek(int handle, std::int64_t offset, TFileSeekOrigin origin);

// The current position, or -1.
inline std::int64_t FilePosition(int handle) {
    return FileSeek(handle, 0, TFileSeekOrigin::fsoCurrent);
}

// The length of the file, or -1.
std::int64_t FileGetSize(int handle);

// Sets the length of the file: cuts it off, or grows it with zero bytes whose
// storage is reserved at once, so that writing them later through a mapping
// cannot fail for want of space. The position is not moved.
bool FileSetSize(int handle, std::int64_t size);

// A writable view of the first Size bytes of a file, mapped into memory and
// shared with the file; released with the object.
class TFileMapView {
  public:
    // Maps the file; Valid() tells whether it worked. A size of 0 maps nothing
    // and is never valid.
    TFileMapView(int handle, std::int64_t size);
    ~TFileMapView();
    TFileMapView(const TFileMapView&) = delete;
    TFileMapView& operator=(const TFileMapView&) = delete;

    bool Valid() const { return data_ != nullptr; }
    std::span<std::uint8_t> Bytes() const { return {data_, size_}; }

    // Writes the changed pages to the file and waits for it; false on failure.
    bool Flush();

  private:
    // False for a size of 0, one the address space cannot hold, no file, and
    // while mapping fails for testing.
    static bool CanMap(int handle, std::int64_t size);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// For tests: while set, every TFileMapView fails as if the system had refused
// the mapping.
void SetFileMappingFailsForTesting(bool fails);
bool FileMappingFailsForTesting();
