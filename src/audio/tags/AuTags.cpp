/*
 * Keeps tag values as variants under text keys, in a list sorted without regard to ASCII case.
 * Keys enter through AddKey, and the values are then read and written by key; SetValue cannot
 * create one. Two flags follow the values: empty_ and changed_, which Clear and an effective
 * SetValue update. The file methods here only check the handle, and reading also clears the
 * values.
 */
#include "audio/tags/AuTags.h"

#include <algorithm>
#include <utility>

#include "os/FileHandle.h"
#include "runtime/StringList.h"

namespace {

// Orders keys as the sorted key list does: byte by byte, letters A to Z taken
// as their lower-case forms.
int CompareKeys(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto ca = static_cast<unsigned char>(LowerCaseAscii(a[i]));
        const auto cb = static_cast<unsigned char>(LowerCaseAscii(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With an equal common part the shorter key comes first: "Title" before "Titles".
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

TAuTags::TAuTags() = default;

TAuTags::~TAuTags() = default;

// The binary search relies on the order AddKey keeps. The pointer must not be held across an
// AddKey, which may move the entries.
const TAuTags::Entry* TAuTags::Find(const std::string& key) const {
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const Entry& entry, const std::string& k) { return CompareKeys(entry.key, k) < 0; });
    return (it != entries_.end() && CompareKeys(it->key, key) == 0) ? &*it : nullptr;
}

TAuTags::Entry* TAuTags::Find(const std::string& key) {
    return const_cast<Entry*>(std::as_const(*this).Find(key));
}

bool TAuTags::AddKey(const std::string& key, const TVariant& initial) {
    if (key.empty())
        return false;
    // The search gives the place that keeps the list sorted. A key already there, in whatever
    // case, keeps its spelling and value, and the result is still true.
    const auto it = std::lower_bound(
        entries_.begin(), entries_.end(), key,
        [](const Entry& entry, const std::string& k) { return CompareKeys(entry.key, k) < 0; });
    if (it == entries_.end() || CompareKeys(it->key, key) != 0)
        entries_.insert(it, Entry{key, TTagValueInfo{initial}});
    return true;
}

std::int32_t TAuTags::KeyCount() const {
    return static_cast<std::int32_t>(entries_.size());
}

std::string TAuTags::KeyAt(std::int32_t index) const {
    // An empty result cannot be mistaken for a key, since AddKey refuses empty ones.
    if (index < 0 || index >= KeyCount())
        return {};
    return entries_[static_cast<std::size_t>(index)].key;
}

TVariant TAuTags::GetValue(const std::string& key) const {
    const Entry* entry = Find(key);
    // An unknown key and a key holding Null give the same result.
    return entry ? entry->info.Value : TVariant::Null();
}

void TAuTags::SetValue(const std::string& key, const TVariant& value) {
    Entry* entry = Find(key);
    // Unknown keys are dropped silently, and an equal value leaves both flags as they were.
    if (!entry || VarSameValue(entry->info.Value, value))
        return;
    entry->info.Value = value;
    empty_ = false;
    changed_ = true;
}

std::int32_t TAuTags::GetAsInteger(const std::string& key) const {
    const Entry* entry = Find(key);
    return entry ? VarToInt32(entry->info.Value) : 0;
}

std::string TAuTags::GetAsString(const std::string& key) const {
    const Entry* entry = Find(key);
    return entry ? VarToString(entry->info.Value) : std::string();
}

std::u16string TAuTags::GetAsWideString(const std::string& key) const {
    const Entry* entry = Find(key);
    return entry ? VarToWideString(entry->info.Value) : std::u16string();
}

void TAuTags::Clear() {
    // The keys stay, so that SetValue still works afterwards.
    for (Entry& entry : entries_) entry.info.Value = TVariant::Null();
    empty_ = true;
    changed_ = true;
}

// The source's values are taken before this object is cleared, so that
// assigning an object to itself keeps its values instead of nulling them.
void TAuTags::CopyValuesFrom(const TAuTags& source) {
    std::vector<std::pair<std::string, TVariant>> values;
    values.reserve(source.entries_.size());
    for (const Entry& entry : source.entries_) values.emplace_back(entry.key, entry.info.Value);
    Clear();
    // Keys that this object lacks are dropped by SetValue; its own keys that the source lacks stay
    // Null from Clear.
    for (const auto& [key, value] : values) SetValue(key, value);
}

void TAuTags::Assign(const TPersistent* source) {
    // A null or unrelated source fails the cast and is left to TPersistent.
    if (const auto* tags = dynamic_cast<const TAuTags*>(source)) {
        CopyValuesFrom(*tags);
        return;
    }
    TPersistent::Assign(source);
}

void TAuTags::AssignTo(TPersistent* dest) const {
    if (auto* tags = dynamic_cast<TAuTags*>(dest)) {
        tags->CopyValuesFrom(*this);
        return;
    }
    TPersistent::AssignTo(dest);
}

bool TAuTags::HasTag(int fileHandle) {
    return fileHandle != kNoFileHandle;
}

bool TAuTags::ReadFromFile(int fileHandle) {
    // Without a handle the present values are kept, as Clear is not reached.
    if (fileHandle == kNoFileHandle)
        return false;
    Clear();
    return true;
}

bool TAuTags::WriteToFile(int fileHandle, bool /*unicode*/) {
    return fileHandle != kNoFileHandle;
}
