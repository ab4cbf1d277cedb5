/*
 * Lists, names and copies published properties through their TPropInfo entries. CopyProperties
 * walks the source by position, looks each name up in both objects and hands pairs of equal kind
 * to CopyValue, which reads with the source's entry and writes with the destination's.
 */
#include "settings/PropertyReflection.h"

#include "runtime/Exception.h"
#include "runtime/PublishedProperties.h"
#include "runtime/StringList.h"

namespace {

// Switches on the source's kind alone, so the caller must have checked that both kinds are equal.
void CopyValue(const TPropInfo& from, const TPersistent& source, const TPropInfo& to,
               TPersistent& destination) {
    switch (from.Kind) {
        case TTypeKind::tkInteger:
        case TTypeKind::tkChar:
        case TTypeKind::tkEnumeration:
        case TTypeKind::tkSet:
            to.SetOrd(destination, from.GetOrd(source));
            break;
        case TTypeKind::tkFloat:
            to.SetFloat(destination, from.GetFloat(source));
            break;
        case TTypeKind::tkString:
        case TTypeKind::tkLString:
            to.SetStr(destination, from.GetStr(source));
            break;
        case TTypeKind::tkClass: {
            const auto* sourceList = dynamic_cast<const TStrings*>(from.GetObject(source));
            auto* destinationList = dynamic_cast<TStrings*>(to.GetObject(destination));
            // A null object or one that is not a TStrings fails its cast, and the property is
            // skipped. The contents are assigned, not the pointer.
            if (sourceList && destinationList)
                destinationList->Assign(sourceList);
            break;
        }
        case TTypeKind::tkMethod:
            to.SetMethod(destination, from.GetMethod(source));
            break;
        default:
            break;  // wide strings, 64-bit integers and the rest are not copied
    }
}

}  // namespace

std::int32_t GetPropertyCount(const TPersistent& object) {
    return static_cast<std::int32_t>(GetPropList(object).size());
}

std::string GetPropertyName(const TPersistent& object, std::int32_t position) {
    const auto list = GetPropList(object);
    // With three properties, positions 0 to 2 pass and -1 or 3 throws; an empty list refuses every
    // position.
    if (position < 0 || static_cast<size_t>(position) >= list.size())
        throw Exception("Property index out of bounds (" + std::to_string(position) + ")");
    return list[static_cast<size_t>(position)]->Name;
}

void CopyProperties(const TPersistent& source, TPersistent& destination) {
    const std::int32_t count = GetPropertyCount(source);
    for (std::int32_t position = 0; position < count; ++position) {
        const std::string name = GetPropertyName(source, position);
        if (SameText(name, "Name"))
            continue;
        // Lookup goes by name because the same property can sit at different positions in the two
        // classes.
        const TPropInfo* from = FindPropInfo(source, name);
        const TPropInfo* to = FindPropInfo(destination, name);
        if (!from || !to || from->Kind != to->Kind)
            continue;
        CopyValue(*from, source, *to, destination);
    }
}
