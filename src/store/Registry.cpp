// The parts of the registry accessor that are the same on every platform.
#include "store/Registry.h"

[[noreturn]] void InvalidDataType(const std::string& name) {
    throw ERegistryException("Invalid data type for '" + name + "'");
}

[[noreturn]] void GetDataFailed(const std::string& name) {
    throw ERegistryException("Failed to get data for '" + name + "'");
}

[[noreturn]] void SetDataFailed(const std::string& name) {
    throw ERegistryException("Failed to set data for '" + name + "'");
}
