// Walking and copying the published properties of any object that has them.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Classes.h"

// Number of published properties of the object's actual class, inherited ones included.
std::int32_t GetPropertyCount(const TPersistent& object);

// Name of the property at the 0-based position of the object's list; a
// position outside the list raises "Property index out of bounds (<n>)".
std::string GetPropertyName(const TPersistent& object, std::int32_t position);

// Copies the source's property values into the destination, by name: "Name"
// is skipped, and so is every property the destination lacks or has with
// another kind. Ordinal kinds (integer, character, enumeration, set),
// floating-point, short and long strings and event handlers are copied; a
// class property only when both objects are string lists (the destination
// takes over the lines); wide strings, 64-bit integers and the other kinds
// are not.
void CopyProperties(const TPersistent& source, TPersistent& destination);
