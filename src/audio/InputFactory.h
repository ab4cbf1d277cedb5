// Chooses the input component for a file by what its first bytes hold, not
// by its name: the conversion asks here for the component that reads it, and
// --copy-tags for the texts it carries.
//
// Adding a kind of input takes one class and one row. Write the component (a
// TAuFileIn subclass, in a folder of its own below audio/) and add a row to
// kInputKinds in InputFactory.cpp with:
//   - a recogniser: true when the head of a file (its first kInputHeadBytes
//     bytes, fewer when the file is shorter) is of this kind;
//   - a creator of the component, without owner;
//   - a reader of the texts the file carries, for --copy-tags (a kind that
//     has none returns empty texts).
// Rows are asked in their order and the first that recognises the head is
// taken, so a kind whose signature another kind could mistake goes first.
// A head that no row recognises goes to the WAV reader, whose open then says
// "The file is not a WAV file".
//
// The head is read once. A file that can be positioned is then opened again
// by the component, by its name; a pipe or standard input cannot be read
// twice, so its component gets a stream that first replays the head and then
// goes on with the rest of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "audio/AuClasses.h"
#include "audio/InputTags.h"
#include "runtime/Streams.h"

// Enough for every recogniser: a WAV file's signature may stand behind up to
// 8 KiB of other bytes.
inline constexpr std::size_t kInputHeadBytes = 8192 + 64;

struct TInputKind {
    std::string_view Name;
    // The kinds of file the row reads, in words for the user.
    std::string_view Reads;
    bool (*Recognises)(std::span<const std::uint8_t> head);
    std::unique_ptr<TAuFileIn> (*Create)();
    TInputTags (*ReadTags)(const std::string& fileName);
};

// The row that recognises the head; nullptr when none does.
const TInputKind* RecogniseInput(std::span<const std::uint8_t> head);

// The component chosen for an input, set to read it, and the stream it reads
// when that stream is not one it opens itself.
class TChosenInput {
  public:
    TChosenInput(const TInputKind& kind, std::unique_ptr<TStream> stream);

    TAuFileIn& Input() const { return *input_; }
    const TInputKind& Kind() const { return kind_; }
    // False when no row recognised the input and it went to the WAV reader
    // as the last resort.
    bool Recognised() const { return recognised_; }
    void SetRecognised(bool value) { recognised_ = value; }

  private:
    const TInputKind& kind_;
    std::unique_ptr<TStream> stream_;  // declared first: it outlives the component
    std::unique_ptr<TAuFileIn> input_;
    bool recognised_ = true;
};

// The component for the named file, its file name set. A file that cannot be
// opened here goes to the WAV reader too, whose own open then reports why
// when the conversion starts.
TChosenInput ChooseInputForFile(const std::string& fileName);
// The component for a stream that cannot be positioned (standard input).
TChosenInput ChooseInputForStream(std::unique_ptr<TStream> stream);

// For an input that no row recognised: a line for the user that names the
// kinds that are read.
std::string UnrecognisedInputNote();

// The texts the named file carries, read by the kind its head shows. A file
// that cannot be positioned (a named pipe) is not read at all: its bytes
// belong to the conversion. A file that fails its open or a read raises
// ("Cannot open "<name>": ...", EReadError "Cannot read "<name>": ...").
TInputTags ReadInputTags(const std::string& fileName);
