// The variant value of the tag container: a tagged value that holds nothing
// (unassigned), Null, an integer of one of six widths, a byte string in the
// system code page, or a wide (UTF-16) string.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

enum class TVarType {
    varEmpty,  // unassigned
    varNull,
    varShortInt,  // 8-bit signed
    varByte,      // 8-bit unsigned
    varSmallint,  // 16-bit signed
    varWord,      // 16-bit unsigned
    varInteger,   // 32-bit signed
    varLongWord,  // 32-bit unsigned
    varString,    // byte string, system code page
    varUString,   // wide string
};

struct TVarUnassigned {
    bool operator==(const TVarUnassigned&) const = default;
};
struct TVarNull {
    bool operator==(const TVarNull&) const = default;
};

class TVariant {
  public:
    // The alternatives in the order of TVarType.
    using Value =
        std::variant<TVarUnassigned, TVarNull, std::int8_t, std::uint8_t, std::int16_t,
                     std::uint16_t, std::int32_t, std::uint32_t, std::string, std::u16string>;

    TVariant() = default;
    TVariant(TVarNull) : value_(TVarNull{}) {}
    TVariant(std::int8_t v) : value_(v) {}
    TVariant(std::uint8_t v) : value_(v) {}
    TVariant(std::int16_t v) : value_(v) {}
    TVariant(std::uint16_t v) : value_(v) {}
    TVariant(std::int32_t v) : value_(v) {}
    TVariant(std::uint32_t v) : value_(v) {}
    TVariant(std::string v) : value_(std::move(v)) {}
    TVariant(const char* v) : value_(std::string(v)) {}
    TVariant(std::u16string v) : value_(std::move(v)) {}
    TVariant(const char16_t* v) : value_(std::u16string(v)) {}

    static TVariant Null() { return TVariant(TVarNull{}); }

    TVarType VarType() const { return static_cast<TVarType>(value_.index()); }
    bool IsUnassigned() const { return VarType() == TVarType::varEmpty; }
    bool IsNull() const { return VarType() == TVarType::varNull; }
    bool IsInteger() const;
    bool IsByteString() const { return VarType() == TVarType::varString; }
    bool IsWideString() const { return VarType() == TVarType::varUString; }
    bool IsText() const { return IsByteString() || IsWideString(); }

    // The number held by an integer of any width; 0 for anything else.
    std::int64_t IntegerValue() const;
    // The held text; empty unless the value is of that kind.
    const std::string& ByteString() const;
    const std::u16string& WideString() const;

    const Value& Raw() const { return value_; }

    // Same kind and same content (an 8-bit 5 and a 16-bit 5 differ).
    bool operator==(const TVariant& other) const = default;

  private:
    Value value_;
};

// The same-value rule of the tag container. Unassigned is the same only as
// unassigned and Null only as Null. Otherwise both must hold a value: two
// integers of any widths are the same when their numbers are equal, two texts
// when their characters are equal exactly (a byte string is compared with a
// wide string through its wide form). A number is never the same as a text.
bool VarSameValue(const TVariant& a, const TVariant& b);

// The value as a 32-bit signed integer: an integer of any width gives its
// number (a 32-bit unsigned one keeps its low 32 bits), a text is parsed by
// TextToInt32 and gives 0 when it does not parse, anything else gives 0.
std::int32_t VarToInt32(const TVariant& v);

// The value as text in the system code page: an integer as its decimal text,
// a byte string as it is, a wide string converted; anything else empty.
std::string VarToString(const TVariant& v);

// As VarToString, with the result as a wide string.
std::u16string VarToWideString(const TVariant& v);

// Parses the whole text as a 32-bit signed integer: leading blanks, an
// optional sign, then decimal digits or "$" and hexadecimal digits, nothing
// after them. Returns false (and leaves value alone) when the text does not
// parse or the number does not fit.
bool TextToInt32(std::string_view text, std::int32_t& value);
