// The converter's settings, kept under "Software\Tamrak\Rondel\Setting".
//
// ConverterSettings is created and loaded at start-up (which creates the key
// when it is missing) and lives until the process ends. The program ends
// through CloseAndExit, without module clean-up, so the settings are never
// saved back: a run never adds or changes a value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "settings/uBaseSettings.h"

inline constexpr const char* kConverterSettingsKey = "Software\\Tamrak\\Rondel\\Setting";

class TcdSettings : public TBaseSettings {
  public:
    // No owner; sets the defaults (a settings object made through the base
    // constructor with an owner would have none).
    TcdSettings();
    ~TcdSettings() override;

    std::int32_t MBitRate() const { return mBitRate_; }
    void SetMBitRate(std::int32_t value) { mBitRate_ = value; }
    const std::string& MTitle() const { return mTitle_; }
    void SetMTitle(const std::string& value) { mTitle_ = value; }
    const std::string& MArtist() const { return mArtist_; }
    void SetMArtist(const std::string& value) { mArtist_ = value; }
    const std::string& MAlbum() const { return mAlbum_; }
    void SetMAlbum(const std::string& value) { mAlbum_ = value; }
    const std::string& MYear() const { return mYear_; }
    void SetMYear(const std::string& value) { mYear_ = value; }
    const std::string& LogDir() const { return logDir_; }
    void SetLogDir(const std::string& value) { logDir_ = value; }
    const std::string& Indir() const { return inDir_; }
    void SetIndir(const std::string& value) { inDir_ = value; }
    const std::string& OutDir() const { return outDir_; }
    void SetOutDir(const std::string& value) { outDir_ = value; }
    bool SubDir() const { return subDir_; }
    void SetSubDir(bool value) { subDir_ = value; }
    const std::string& SavePath() const { return savePath_; }
    void SetSavePath(const std::string& value) { savePath_ = value; }
    const std::string& Applocation() const { return applocation_; }
    void SetApplocation(const std::string& value) { applocation_ = value; }

    static const TPropertyTable& CdSettingsProperties();
    const TPropertyTable& ClassProperties() const override { return CdSettingsProperties(); }

  private:
    // The field order is free; CdSettingsProperties fixes the published order.
    std::int32_t mBitRate_ = 0;
    std::string mTitle_;
    std::string mArtist_;
    std::string mAlbum_;
    bool subDir_ = false;
    std::string outDir_;
    std::string inDir_;
    std::string logDir_;
    std::string savePath_;
    std::string mYear_;
    std::string applocation_;
};

// The program's one instance; null until InitialiseConverterSettings.
extern std::unique_ptr<TcdSettings> ConverterSettings;

// Start-up: creates ConverterSettings, points it at its key and loads it.
// Registry errors (a value of the wrong type, a store that cannot be read)
// reach the caller.
void InitialiseConverterSettings();
