// Owners of Windows resources, for the platform units built for Windows.
// Only *_windows.cpp files include this header.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

// Owns a kernel handle and closes it. INVALID_HANDLE_VALUE and null both
// mean "no handle", as the APIs that return handles use either.
class TUniqueHandle {
  public:
    TUniqueHandle() = default;
    explicit TUniqueHandle(HANDLE handle) : handle_(handle) {}
    ~TUniqueHandle() { Reset(); }
    TUniqueHandle(TUniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    TUniqueHandle& operator=(TUniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    TUniqueHandle(const TUniqueHandle&) = delete;
    TUniqueHandle& operator=(const TUniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() { return std::exchange(handle_, nullptr); }
    void Reset(HANDLE handle = nullptr) {
        if (Valid())
            ::CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

// Creates an empty file when no file of the name exists; 0 or the error
// number. The handle is closed at once: the writers open the file by name,
// and a file held open without sharing could not be removed.
inline DWORD CreateNewFile(const std::wstring& name) {
    const TUniqueHandle file(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.Valid() ? 0 : ::GetLastError();
}
