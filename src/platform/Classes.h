// Stand-in for the persistent base class until the component unit is merged.
#pragma once

#include <string>

class TPersistent {
  public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent();
    virtual void Assign(const TPersistent* source);
    virtual std::string ClassName() const;

  protected:
    virtual void AssignTo(TPersistent* dest) const;
};
