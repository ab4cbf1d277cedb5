// Published properties: the configuration surface of a class, walked by name
// and kind at run time.
//
// A class that publishes properties derives from TPublished and returns its
// table from ClassProperties(). Each table lists the properties the class
// itself declares, in declaration order, and names the table of its base
// class; the chain of the object's actual class, root first, gives the
// ordered property list. A derived class that publishes nothing new may
// return its base's table. Every entry has typed access that matches its
// kind: ordinal kinds (integer, character, enumeration, set) are read and
// written as 32-bit numbers, floating-point as double, strings as byte
// strings, wide strings as UTF-16, 64-bit integers as std::int64_t, methods
// as TNotifyEvent (Classes.h: the handler's code and object as one value),
// and class properties give their current object (read only).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/Classes.h"

enum class TTypeKind {
    tkUnknown,
    tkInteger,
    tkChar,
    tkEnumeration,  // Boolean included
    tkFloat,
    tkString,  // short string
    tkSet,
    tkClass,
    tkMethod,
    tkWChar,
    tkLString,  // long string
    tkWString,
    tkVariant,
    tkArray,
    tkRecord,
    tkInterface,
    tkInt64,
    tkDynArray,
};

struct TPropInfo {
    TPropInfo(std::string name, TTypeKind kind) : Name(std::move(name)), Kind(kind) {}

    std::string Name;
    TTypeKind Kind;
    // Only the pair that fits Kind is set (GetObject alone for tkClass).
    std::function<std::int32_t(const TPersistent&)> GetOrd;
    std::function<void(TPersistent&, std::int32_t)> SetOrd;
    std::function<double(const TPersistent&)> GetFloat;
    std::function<void(TPersistent&, double)> SetFloat;
    std::function<std::string(const TPersistent&)> GetStr;
    std::function<void(TPersistent&, const std::string&)> SetStr;
    std::function<std::u16string(const TPersistent&)> GetWideStr;
    std::function<void(TPersistent&, const std::u16string&)> SetWideStr;
    std::function<std::int64_t(const TPersistent&)> GetInt64;
    std::function<void(TPersistent&, std::int64_t)> SetInt64;
    std::function<TPersistent*(const TPersistent&)> GetObject;
    std::function<TNotifyEvent(const TPersistent&)> GetMethod;
    std::function<void(TPersistent&, const TNotifyEvent&)> SetMethod;
};

class TPropertyTable {
  public:
    TPropertyTable(std::string className, const TPropertyTable* parent,
                   std::vector<TPropInfo> properties);

    const std::string& ClassName() const { return className_; }
    const TPropertyTable* Parent() const { return parent_; }
    const std::vector<TPropInfo>& Properties() const { return properties_; }

    // True when this table is other or one of its descendants.
    bool InheritsFrom(const TPropertyTable& other) const;

  private:
    std::string className_;
    const TPropertyTable* parent_;
    std::vector<TPropInfo> properties_;
};

class TPublished {
  public:
    // The table of the object's actual class.
    virtual const TPropertyTable& ClassProperties() const = 0;

  protected:
    ~TPublished() = default;
};

// The properties every component publishes: Name and Tag.
const TPropertyTable& ComponentProperties();

// The table chain of the object's actual class: its ClassProperties() when it
// publishes, the component table for a plain component, null otherwise.
const TPropertyTable* PropertyTableOf(const TPersistent& object);

// The ordered published-property list of the object's actual class, base
// class properties first. Built anew on every call.
std::vector<const TPropInfo*> GetPropList(const TPersistent& object);

// The property of that name (without regard to ASCII case), or null.
const TPropInfo* FindPropInfo(const TPersistent& object, std::string_view name);

// Builders for table entries from a class's getter and setter member functions.
template <class T, class G, class S>
TPropInfo PublishedOrdinal(std::string name, TTypeKind kind, G (T::*get)() const,
                           void (T::*set)(S)) {
    TPropInfo info{std::move(name), kind};
    info.GetOrd = [get](const TPersistent& o) {
        return static_cast<std::int32_t>((static_cast<const T&>(o).*get)());
    };
    info.SetOrd = [set](TPersistent& o, std::int32_t v) {
        using Value = std::remove_cvref_t<S>;
        if constexpr (std::is_same_v<Value, bool>) {
            (static_cast<T&>(o).*set)(v != 0);
        } else {
            (static_cast<T&>(o).*set)(static_cast<Value>(v));
        }
    };
    return info;
}

template <class T, class G, class S>
TPropInfo PublishedFloat(std::string name, G (T::*get)() const, void (T::*set)(S)) {
    TPropInfo info{std::move(name), TTypeKind::tkFloat};
    info.GetFloat = [get](const TPersistent& o) {
        return static_cast<double>((static_cast<const T&>(o).*get)());
    };
    info.SetFloat = [set](TPersistent& o, double v) { (static_cast<T&>(o).*set)(v); };
    return info;
}

// kind is tkLString or tkString.
template <class T, class G, class S>
TPropInfo PublishedString(std::string name, G (T::*get)() const, void (T::*set)(S),
                          TTypeKind kind = TTypeKind::tkLString) {
    TPropInfo info{std::move(name), kind};
    info.GetStr = [get](const TPersistent& o) {
        return std::string((static_cast<const T&>(o).*get)());
    };
    info.SetStr = [set](TPersistent& o, const std::string& v) { (static_cast<T&>(o).*set)(v); };
    return info;
}

template <class T, class G, class S>
TPropInfo PublishedWideString(std::string name, G (T::*get)() const, void (T::*set)(S)) {
    TPropInfo info{std::move(name), TTypeKind::tkWString};
    info.GetWideStr = [get](const TPersistent& o) {
        return std::u16string((static_cast<const T&>(o).*get)());
    };
    info.SetWideStr = [set](TPersistent& o, const std::u16string& v) {
        (static_cast<T&>(o).*set)(v);
    };
    return info;
}

template <class T, class G, class S>
TPropInfo PublishedInt64(std::string name, G (T::*get)() const, void (T::*set)(S)) {
    TPropInfo info{std::move(name), TTypeKind::tkInt64};
    info.GetInt64 = [get](const TPersistent& o) {
        return static_cast<std::int64_t>((static_cast<const T&>(o).*get)());
    };
    info.SetInt64 = [set](TPersistent& o, std::int64_t v) { (static_cast<T&>(o).*set)(v); };
    return info;
}

// A class property: the getter returns the object the property holds (or null).
template <class T, class G>
TPropInfo PublishedObject(std::string name, G* (T::*get)() const) {
    TPropInfo info{std::move(name), TTypeKind::tkClass};
    info.GetObject = [get](const TPersistent& o) -> TPersistent* {
        return (static_cast<const T&>(o).*get)();
    };
    return info;
}

template <class T, class G, class S>
TPropInfo PublishedMethod(std::string name, G (T::*get)() const, void (T::*set)(S)) {
    TPropInfo info{std::move(name), TTypeKind::tkMethod};
    info.GetMethod = [get](const TPersistent& o) {
        return TNotifyEvent((static_cast<const T&>(o).*get)());
    };
    info.SetMethod = [set](TPersistent& o, const TNotifyEvent& v) { (static_cast<T&>(o).*set)(v); };
    return info;
}

// A property of a kind that has no typed access here (wide character,
// variant, array, record, interface, dynamic array, anything else).
inline TPropInfo PublishedUntyped(std::string name, TTypeKind kind) {
    return TPropInfo{std::move(name), kind};
}
