// The exception family of the program. Every error the program raises derives
// from Exception, which carries the message the driver prints in its
// "Unexpected error: %s." line.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

  private:
    std::string message_;
};

// An integer division by zero, raised before the CPU would trap on it.
class EDivByZero : public Exception {
  public:
    EDivByZero() : Exception("Division by zero") {}
};

// A call of an operation that a class declares but does not implement.
class EAbstractError : public Exception {
  public:
    EAbstractError() : Exception("Abstract Error") {}
};

// A failed conversion between values or objects ("Cannot assign a %s to a %s").
class EConvertError : public Exception {
  public:
    using Exception::Exception;
};

// A file that could not be opened: "Cannot open file "<name>". <system text>".
class EFOpenError : public Exception {
  public:
    EFOpenError(const std::string& fileName, const std::string& systemText)
        : Exception("Cannot open file \"" + fileName + "\". " + systemText) {}
};

// A file that could not be created: "Cannot create file "<name>". <system text>".
class EFCreateError : public Exception {
  public:
    EFCreateError(const std::string& fileName, const std::string& systemText)
        : Exception("Cannot create file \"" + fileName + "\". " + systemText) {}
};

// Reading or writing a stream failed or moved fewer bytes than required.
class EStreamError : public Exception {
  public:
    using Exception::Exception;
};

// The source of a stream reported an error where data was asked of it: not
// the end of the data, which a read reports as 0 bytes, but data that cannot
// be had. "Cannot read <source>: <system text>", the source as the stream
// names it ("\"<file name>\"", "standard input").
class EReadError : public EStreamError {
  public:
    EReadError(const std::string& source, const std::string& systemText)
        : EStreamError("Cannot read " + source + ": " + systemText) {}
};

// Divides a by b, raising EDivByZero instead of letting the CPU trap.
template <typename Integer>
Integer CheckedDiv(Integer a, Integer b) {
    if (b == 0)
        throw EDivByZero();
    return a / b;
}
