// A component that stores its published properties under one key of the
// current user's registry and reads them back.
//
// A settings class derives from TBaseSettings, publishes its properties (a
// table chained to BaseSettingsProperties(), returned by ClassProperties())
// and calls SaveOnDestroy() first thing in its destructor; nothing else is
// needed for them to be saved, loaded and assigned. Each property is stored
// as a value named after it, by kind:
//
//   integer, character, enumeration  REG_DWORD (Boolean: 0 or 1)
//   floating-point                   REG_SZ, 15 significant digits, the user's decimal separator
//   short and long string            REG_SZ
//   wide string                      REG_SZ in the system code page
//   64-bit integer                   REG_SZ in decimal
//   string-list object               REG_BINARY, every line followed by CR LF
//   set, method, anything else       not stored
//
// "RegistryKey", "AutoLoad", "Name" and "Tag" are never stored. The kinds
// and text forms are kept on purpose: values already in the user's store were
// written in them and must read back unchanged.
#pragma once

#include <memory>
#include <string>

#include "runtime/Classes.h"
#include "runtime/PublishedProperties.h"
#include "runtime/StringList.h"

class TBaseSettings : public TComponent, public TPublished {
  public:
    // AutoLoad is true and RegistryKey empty.
    explicit TBaseSettings(TComponent* owner);
    // Saves the settings when AutoLoad is set and the component is not being
    // designed (see SaveOnDestroy).
    ~TBaseSettings() override;

    // Copies every property from a source of this class or a class derived
    // from it; any other source raises "Cannot assign a <source> to a <this>"
    // unless it knows how to assign itself.
    void Assign(const TPersistent* source) override;
    // After streaming in: loads the settings when AutoLoad is set and the
    // component is not being designed.
    void Loaded() override;

    // Both do nothing while RegistryKey is empty. Both open the key, creating
    // it when it is missing. Registry and conversion errors reach the caller;
    // what was done before the failing property stays done.
    virtual void SaveSettings();
    virtual void LoadSettings();

    bool AutoLoad() const { return autoLoad_; }
    void SetAutoLoad(bool value) { autoLoad_ = value; }
    const std::string& RegistryKey() const { return registryKey_; }
    void SetRegistryKey(const std::string& value) { registryKey_ = value; }
    // Property names never stored or loaded, compared without regard to case.
    const TStringList& ExcludedNames() const { return *excludedNames_; }

    static const TPropertyTable& BaseSettingsProperties();
    const TPropertyTable& ClassProperties() const override { return BaseSettingsProperties(); }

  protected:
    // The auto-save of the destructor. A C++ base destructor runs after the
    // derived part is gone, when only the base's properties are left to see,
    // so each settings class calls this first in its own destructor; the
    // save happens once, in the most derived destructor that calls it. A
    // destructor cannot report an error, so a failing save is dropped.
    void SaveOnDestroy() noexcept;

  private:
    std::string registryKey_;
    std::unique_ptr<TStringList> excludedNames_;
    bool autoLoad_ = true;
    bool destroySaveDone_ = false;
};
