// libsndfile's virtual I/O over a TStream: the library reads, positions and
// measures the stream through it, so that a named file, a caller's stream
// and a copy in memory are all opened alike.
#pragma once

#include <sndfile.h>

#include <memory>

#include "runtime/Streams.h"

// The closing of a library handle, for a std::unique_ptr.
struct TSndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using TSndFileHandle = std::unique_ptr<SNDFILE, TSndFileCloser>;

// Opens the stream for reading; nullptr when the library refuses it (its
// reason is then sf_strerror(nullptr)). The stream must outlive the handle.
TSndFileHandle OpenSndFileStream(TStream& stream, SF_INFO& info);
