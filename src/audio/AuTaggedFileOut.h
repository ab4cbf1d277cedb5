// The file output that owns tag objects: one of each tag kind, created after
// the file output itself and freed before it. A concrete output decides which
// of them it writes (the MP3 output writes the ID3v1 object only).
#pragma once

#include <memory>

#include "audio/AuClasses.h"
#include "audio/tags/AuTags.h"

class TAuTaggedFileOut : public TAuFileOut {
  public:
    explicit TAuTaggedFileOut(TComponent* owner);
    // Ends a background run first, so that no worker reads the tag objects
    // while they go; then frees them, ID3v1 first; then the file output goes.
    ~TAuTaggedFileOut() override;

    TId3v1Tags* Id3v1Tags() const { return FId3v1Tags.get(); }
    TId3v2Tags* Id3v2Tags() const { return FId3v2Tags.get(); }
    TAPEv2Tags* APEv2Tags() const { return FAPEv2Tags.get(); }

  protected:
    std::unique_ptr<TId3v1Tags> FId3v1Tags;
    std::unique_ptr<TId3v2Tags> FId3v2Tags;
    std::unique_ptr<TAPEv2Tags> FAPEv2Tags;
};
