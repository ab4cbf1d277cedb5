#include "settings/cdSettings.h"

#include "os/FileSystem.h"

std::unique_ptr<TcdSettings> ConverterSettings;

TcdSettings::TcdSettings() : TBaseSettings(nullptr) {
    savePath_ = AddTrailingBackslash(GetMyDocumentsPath()) + "Tamrak Rondel Converter";
    mBitRate_ = 5;
    mTitle_ = "%Title%";
    mArtist_ = "%Artist%";
    mAlbum_ = "%Album%";
    mYear_ = "%Year%";
    logDir_.clear();
    inDir_.clear();
    outDir_.clear();
    subDir_ = false;
    applocation_ = ExecutableFileName();
}

TcdSettings::~TcdSettings() {
    SaveOnDestroy();
}

// The names are the value names in the user's store, spelling included
// ("Indir" beside "OutDir"): stored settings rely on them. The order is kept
// on purpose too: property positions and the load order follow it.
const TPropertyTable& TcdSettings::CdSettingsProperties() {
    using T = TcdSettings;
    static const TPropertyTable table(
        "TcdSettings", &BaseSettingsProperties(),
        {PublishedOrdinal("MBitRate", TTypeKind::tkInteger, &T::MBitRate, &T::SetMBitRate),
         PublishedString("MTitle", &T::MTitle, &T::SetMTitle),
         PublishedString("MArtist", &T::MArtist, &T::SetMArtist),
         PublishedString("MAlbum", &T::MAlbum, &T::SetMAlbum),
         PublishedString("MYear", &T::MYear, &T::SetMYear),
         PublishedString("LogDir", &T::LogDir, &T::SetLogDir),
         PublishedString("Indir", &T::Indir, &T::SetIndir),
         PublishedString("OutDir", &T::OutDir, &T::SetOutDir),
         PublishedOrdinal("SubDir", TTypeKind::tkEnumeration, &T::SubDir, &T::SetSubDir),
         PublishedString("SavePath", &T::SavePath, &T::SetSavePath),
         PublishedString("Applocation", &T::Applocation, &T::SetApplocation)});
    return table;
}

void InitialiseConverterSettings() {
    ConverterSettings = std::make_unique<TcdSettings>();
    ConverterSettings->SetRegistryKey(kConverterSettingsKey);
    ConverterSettings->LoadSettings();
}
