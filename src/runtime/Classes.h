// The persistent-object and component base classes.
//
// A TComponent may have an owner. The owner keeps a list of what it owns and
// destroys it with itself; whenever an owned component goes away (destroyed
// on its own or by its owner) the owner tells its remaining components
// through Notification(component, opRemove), so that a component holding a
// plain pointer to a sibling (an output's Input) can drop it before it dangles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class TOperation { opInsert, opRemove };

class TComponent;

// An event handler taking its sender; it counts as assigned when it is set.
using TNotifyEvent = std::function<void(TComponent* sender)>;

class TPersistent {
  public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent();

    // Copies the source's state into this object. The base asks the source
    // to do it (AssignTo); a class that knows how to take from a source
    // overrides Assign. A null source, or a pair that neither side knows,
    // raises EConvertError "Cannot assign a <source> to a <this>".
    virtual void Assign(const TPersistent* source);

    // The name of the object's most derived class, for messages.
    virtual std::string ClassName() const;

  protected:
    // Copies this object's state into dest; the base raises the assign error.
    virtual void AssignTo(TPersistent* dest) const;

    // Raises EConvertError naming the source's class ("nil" for none) and ours.
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum class TComponentStateFlag : std::uint32_t {
    csLoading = 1u << 0,     // properties are being loaded; Loaded ends it
    csDesigning = 1u << 1,   // the component is being edited by a designer
    csDestroying = 1u << 2,  // the destructor has begun
};
inline constexpr TComponentStateFlag csLoading = TComponentStateFlag::csLoading;
inline constexpr TComponentStateFlag csDesigning = TComponentStateFlag::csDesigning;
inline constexpr TComponentStateFlag csDestroying = TComponentStateFlag::csDestroying;

// A set of TComponentStateFlag values.
class TComponentState {
  public:
    bool Contains(TComponentStateFlag flag) const { return (bits_ & Bit(flag)) != 0; }
    void Include(TComponentStateFlag flag) { bits_ |= Bit(flag); }
    void Exclude(TComponentStateFlag flag) { bits_ &= ~Bit(flag); }
    bool Empty() const { return bits_ == 0; }

  private:
    static std::uint32_t Bit(TComponentStateFlag flag) { return static_cast<std::uint32_t>(flag); }
    std::uint32_t bits_ = 0;
};

class TComponent : public TPersistent {
  public:
    // Registers the new component with its owner (none when owner is null).
    explicit TComponent(TComponent* owner);
    // Destroys every owned component (the last one first), then leaves the
    // owner, which notifies the owner's other components of the removal.
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // The owned component at index (0 <= index < ComponentCount()), else null.
    TComponent* Components(int index) const;

    const std::string& Name() const { return name_; }
    virtual void SetName(const std::string& name);

    // Free for the application's use.
    std::intptr_t Tag = 0;

    TComponentState ComponentState() const { return state_; }
    // Marks the start of loading properties; Loaded marks its end.
    void BeginLoading() { state_.Include(csLoading); }
    void SetDesigning(bool designing);

    // Called when the properties have been loaded; clears csLoading.
    virtual void Loaded();

    // Moves a component into (or out of) this component's list of owned ones.
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

  protected:
    // Told about a component joining (opInsert) or leaving (opRemove) the
    // owner; the base passes the news on to every owned component.
    virtual void Notification(TComponent* component, TOperation operation);

  private:
    void DestroyComponents();

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;  // owned: destroyed by DestroyComponents
    std::string name_;
    TComponentState state_;
};
