/*
 * Maps the fields of a block to text and back. FieldText returns a view into the caller's block,
 * valid only as long as that block, and PutBytes cuts text that is longer than its field.
 */
#include "audio/tags/Id3v1Block.h"

#include <algorithm>
#include <span>

namespace id3v1 {

std::string_view FieldText(const Block& block, Field field) {
    const auto bytes = std::span(block).subspan(field.offset, field.size);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void PutBytes(Block& block, Field field, std::string_view text) {
    const auto bytes = std::span(block).subspan(field.offset, field.size);
    std::copy_n(text.begin(), std::min(text.size(), bytes.size()), bytes.begin());
}

}  // namespace id3v1
