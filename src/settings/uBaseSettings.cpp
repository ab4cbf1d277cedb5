/*
 * Moves published properties between an object and the registry, one value per property.
 * SaveSettings and LoadSettings run the same loop over the property list, skip the excluded names
 * and leave the conversion by kind to SaveProperty and LoadProperty. Loaded and the destructors
 * start them automatically, subject to autoLoad_ and design mode, and registryKey_ must be set by
 * then or nothing happens. Assign bypasses the registry and copies from object to object.
 */
#include "settings/uBaseSettings.h"

#include <vector>

#include "os/CodePage.h"
#include "os/Locale.h"
#include "runtime/NumberText.h"
#include "settings/PropertyReflection.h"
#include "store/Registry.h"

namespace {

bool IsDesigning(const TComponent& component) {
    return component.ComponentState().Contains(csDesigning);
}

// The property at the position of the object's list (the list is rebuilt,
// as GetPropertyName does, so the two always agree).
const TPropInfo& PropertyAt(const TPersistent& object, std::int32_t position) {
    // There is no range check here; the position must come from a loop bounded by
    // GetPropertyCount.
    return *GetPropList(object)[static_cast<size_t>(position)];
}

// Each case fixes a stored form that LoadProperty reads back, so a change here needs the matching
// change there.
void SaveProperty(TRegistry& registry, const TPersistent& object, const TPropInfo& info) {
    const std::string& name = info.Name;
    switch (info.Kind) {
        case TTypeKind::tkInteger:
        case TTypeKind::tkChar:
        case TTypeKind::tkEnumeration:
            registry.WriteInteger(name, info.GetOrd(object));
            break;
        case TTypeKind::tkFloat:
            registry.WriteString(name, FloatToStr(info.GetFloat(object), UserDecimalSeparator()));
            break;
        case TTypeKind::tkString:
        case TTypeKind::tkLString:
            registry.WriteString(name, info.GetStr(object));
            break;
        case TTypeKind::tkWString:
            registry.WriteString(name, WideToSystem(info.GetWideStr(object)));
            break;
        case TTypeKind::tkClass:
            if (const auto* list = dynamic_cast<const TStrings*>(info.GetObject(object))) {
                const std::string text = list->Text();
                // The span only borrows the bytes, so text has to stay a named local until the
                // write returns.
                registry.WriteBinaryData(
                    name,
                    std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            }
            break;
        case TTypeKind::tkInt64:
            registry.WriteString(name, Int64ToStr(info.GetInt64(object)));
            break;
        default:
            break;  // sets, methods and the rest are not stored
    }
}

void LoadProperty(const TRegistry& registry, TPersistent& object, const TPropInfo& info) {
    const std::string& name = info.Name;
    switch (info.Kind) {
        case TTypeKind::tkInteger:
        case TTypeKind::tkChar:
        case TTypeKind::tkEnumeration:
            info.SetOrd(object, registry.ReadInteger(name));
            break;
        case TTypeKind::tkFloat:
            info.SetFloat(object, StrToFloat(registry.ReadString(name), UserDecimalSeparator()));
            break;
        case TTypeKind::tkString:
        case TTypeKind::tkLString:
            info.SetStr(object, registry.ReadString(name));
            break;
        case TTypeKind::tkWString:
            info.SetWideStr(object, SystemToWide(registry.ReadString(name)));
            break;
        case TTypeKind::tkClass:
            if (auto* list = dynamic_cast<TStrings*>(info.GetObject(object))) {
                const std::int32_t size = registry.GetDataSize(name);
                // GetDataSize gives -1 for an absent value; without the clamp the cast to size_t
                // would ask for an enormous buffer.
                std::vector<std::uint8_t> buffer(static_cast<size_t>(size > 0 ? size : 0));
                registry.ReadBinaryData(name, buffer);
                list->SetText(
                    std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
            }
            break;
        case TTypeKind::tkInt64:
            info.SetInt64(object, StrToInt64(registry.ReadString(name)));
            break;
        default:
            break;
    }
}

}  // namespace

TBaseSettings::TBaseSettings(TComponent* owner)
    : TComponent(owner), excludedNames_(std::make_unique<TStringList>()) {
    // RegistryKey says where to look, so it cannot itself be read from there.
    for (const char* name : {"RegistryKey", "AutoLoad", "Name", "Tag"}) excludedNames_->Add(name);
}

TBaseSettings::~TBaseSettings() {
    SaveOnDestroy();
}

void TBaseSettings::SaveOnDestroy() noexcept {
    if (destroySaveDone_)
        return;
    // Set before the tests below, so the decision is made once: for a TcdSettings its own
    // destructor decides, and the base destructor's call returns at once, even if that save
    // failed.
    destroySaveDone_ = true;
    if (IsDesigning(*this) || !autoLoad_)
        return;
    // The function is noexcept, so an exception leaving it would terminate the process.
    try {
        SaveSettings();
    } catch (...) {
        // Nothing to report to: the object is going away.
    }
}

void TBaseSettings::Assign(const TPersistent* source) {
    const TPropertyTable* sourceTable = source ? PropertyTableOf(*source) : nullptr;
    // The source's table must be this class's or derive from it, so that every property here also
    // exists in the source. The reverse case, a base object into a derived one, goes to
    // TComponent::Assign.
    if (sourceTable && sourceTable->InheritsFrom(ClassProperties())) {
        CopyProperties(*source, *this);
        return;
    }
    TComponent::Assign(source);
}

void TBaseSettings::Loaded() {
    TComponent::Loaded();
    if (!IsDesigning(*this) && autoLoad_)
        LoadSettings();
}

void TBaseSettings::SaveSettings() {
    if (registryKey_.empty())
        return;
    TRegistry registry;
    registry.OpenKey(registryKey_, true);
    const std::int32_t count = GetPropertyCount(*this);
    for (std::int32_t position = 0; position < count; ++position) {
        const std::string name = GetPropertyName(*this, position);
        if (excludedNames_->IndexOf(name) >= 0)
            continue;
        SaveProperty(registry, *this, PropertyAt(*this, position));
    }
}

void TBaseSettings::LoadSettings() {
    if (registryKey_.empty())
        return;
    TRegistry registry;
    registry.OpenKey(registryKey_, true);
    const std::int32_t count = GetPropertyCount(*this);
    for (std::int32_t position = 0; position < count; ++position) {
        const std::string name = GetPropertyName(*this, position);
        // A property without a stored value keeps what it has: a TcdSettings whose key lacks
        // MBitRate stays at the 5 its constructor set. Without this test ReadInteger would raise
        // and ReadString would blank the text.
        if (excludedNames_->IndexOf(name) >= 0 || !registry.ValueExists(name))
            continue;
        LoadProperty(registry, *this, PropertyAt(*this, position));
    }
}

const TPropertyTable& TBaseSettings::BaseSettingsProperties() {
    // Built once on first use and kept until exit, because derived tables such as the TcdSettings
    // one are given its address as their parent.
    static const TPropertyTable table(
        "TBaseSettings", &ComponentProperties(),
        {PublishedOrdinal("AutoLoad", TTypeKind::tkEnumeration, &TBaseSettings::AutoLoad,
                          &TBaseSettings::SetAutoLoad),
         PublishedString("RegistryKey", &TBaseSettings::RegistryKey,
                         &TBaseSettings::SetRegistryKey)});
    return table;
}
