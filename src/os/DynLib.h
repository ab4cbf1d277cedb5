// Loading a shared library at run time and looking up its entry points.
#pragma once

#include <memory>
#include <optional>
#include <string>

// Closes a loaded library; used as the deleter of TDynLibHandle.
struct TDynLibCloser {
    void operator()(void* handle) const noexcept;
};

// A loaded library; empty when loading failed.
using TDynLibHandle = std::unique_ptr<void, TDynLibCloser>;

// Loads the library by name (the platform's search rules apply to a name
// without a directory part). Returns an empty handle on failure.
TDynLibHandle LoadDynLib(const std::string& name);

// Loads one more copy of a loaded library, separate from it and from every
// other copy: its own code and its own process-wide data, so that what one
// copy writes into its tables no other copy reads. A copy is meant to stay
// loaded for the life of the process. Returns an empty handle where the
// platform cannot load a copy (Windows) or the load fails.
TDynLibHandle LoadDynLibCopy(const TDynLibHandle& library);

// The address of the named entry point, or nullptr when the library lacks it.
void* DynLibSymbol(const TDynLibHandle& library, const char* name);

// The value of an environment variable; no value when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);
