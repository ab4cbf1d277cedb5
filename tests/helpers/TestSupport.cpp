// The helpers that are the same on every platform; TestSupport_posix.cpp and
// TestSupport_windows.cpp hold the ones that call the operating system.
#include "helpers/TestSupport.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "os/Console.h"
#include "os/FileSystem.h"

// The options arrive by value, so filling in the two variables leaves the caller's copy as it was.
ProcessResult RunRondelCmd(const std::vector<std::string>& parameters, const std::string& home,
                           RunOptions options) {
    std::vector<std::string> argv{RondelCmdPath()};
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    // An entry the caller has already put into the environment wins, because try_emplace leaves an
    // existing key alone.
    options.env.try_emplace("HOME", home);
    options.env.try_emplace("XDG_CONFIG_HOME", home + kPathDelimiter + ".config");
    return RunProcess(argv, options);
}

// Binary mode hands over each byte as stored, without line end translation on Windows. An empty
// file gives an empty vector, not an error.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream file(NativePath(path), std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream file(NativePath(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // One check covers opening and writing: a stream that failed to open stays failed, and write
    // does nothing on it.
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void WriteFileText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, Bytes(text.begin(), text.end()));
}

std::string Lines(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n')
            result += kLineEnd;
        else
            result += c;
    }
    return result;
}
