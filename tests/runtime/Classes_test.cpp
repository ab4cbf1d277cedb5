/*
 * Checks assignment between persistent objects and the ownership rules of components. Assign on
 * the target hands the work to the source's AssignTo, which either knows the target's type or
 * falls back to the base class and its error. A component created with an owner is deleted by it,
 * and siblings hear of insertions and removals through Notification, which lets them drop plain
 * pointers in time. The small classes here record those calls for the tests to look at.
 */
#include "runtime/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Exception.h"

namespace {

// Records every notification it hears and can hold a plain pointer to a sibling.
class TWatcher : public TComponent {
  public:
    using TComponent::TComponent;
    // Not owned. It stays usable only because Notification resets it when the component goes away.
    TComponent* Watched = nullptr;
    std::vector<std::pair<TComponent*, TOperation>> Heard;

  protected:
    void Notification(TComponent* component, TOperation operation) override {
        Heard.emplace_back(component, operation);
        // The pointer is only compared and never followed, since the component is on its way out.
        if (operation == TOperation::opRemove && component == Watched)
            Watched = nullptr;
        TComponent::Notification(component, operation);
    }
};

// Counts its destructions.
class TCounted : public TComponent {
  public:
    // The owner deletes this object, so the tests create it with new and never delete it. The
    // counter is held by reference and must outlive the owner.
    TCounted(TComponent* owner, int& destroyed) : TComponent(owner), destroyed_(destroyed) {}
    ~TCounted() override { ++destroyed_; }

  private:
    int& destroyed_;
};

class TPoint : public TPersistent {
  public:
    int X = 0;

  protected:
    // Runs on the source with the target as its argument: b.Assign(&a) arrives here as a call on
    // a, with dest pointing to b.
    void AssignTo(TPersistent* dest) const override {
        if (auto* point = dynamic_cast<TPoint*>(dest)) {
            point->X = X;
            return;
        }
        // The base version raises the conversion error, so a type that is not handled here fails
        // loudly.
        TPersistent::AssignTo(dest);
    }
};

// Has no AssignTo of its own and is not a TPoint, so the cast above fails for it.
class TOther : public TPersistent {};

TEST(Persistent, AssignGoesThroughAssignTo) {
    TPoint a;
    TPoint b;
    a.X = 7;
    b.Assign(&a);
    EXPECT_EQ(b.X, 7);
}

TEST(Persistent, UnknownPairsAndNilRaiseTheAssignError) {
    TPoint point;
    TOther other;
    try {
        other.Assign(&point);
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "Cannot assign a TPoint to a TOther");
    }
    try {
        // There is no source to ask for its AssignTo, and the message says "nil" in place of a
        // class name.
        point.Assign(nullptr);
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "Cannot assign a nil to a TPoint");
    }
    EXPECT_EQ(TComponent(nullptr).ClassName(), "TComponent");
}

TEST(Component, OwnerDestroysWhatItOwns) {
    int destroyed = 0;
    {
        TComponent owner(nullptr);
        new TCounted(&owner, destroyed);
        auto* second = new TCounted(&owner, destroyed);
        // Goes down with second, which the owner destroys: two direct children and this one make
        // the three counted below.
        new TCounted(second, destroyed);  // owned by an owned one
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(owner.Components(1), second);
        // An index past the end gives a null pointer and does not raise.
        EXPECT_EQ(owner.Components(2), nullptr);
        EXPECT_EQ(second->Owner(), &owner);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(Component, DestroyingAnOwnedComponentNotifiesItsSiblings) {
    TComponent owner(nullptr);
    auto* watcher = new TWatcher(&owner);
    auto* watched = new TComponent(&owner);
    watcher->Watched = watched;
    // The one entry is for the sibling. During the watcher's own insertion its base class was
    // still being constructed, so the override was not yet in force.
    ASSERT_EQ(watcher->Heard.size(), 1u);
    EXPECT_EQ(watcher->Heard[0].second, TOperation::opInsert);
    delete watched;
    EXPECT_EQ(watcher->Watched, nullptr);
    EXPECT_EQ(owner.ComponentCount(), 1);
    ASSERT_EQ(watcher->Heard.size(), 2u);
    EXPECT_EQ(watcher->Heard[1].second, TOperation::opRemove);
}

TEST(Component, OwnerDestructionClearsSiblingPointersBeforeTheyDangle) {
    // The watcher is created first, so the owner destroys the watched one
    // first; the watcher must have dropped its pointer by then.
    struct TReportingWatcher : TWatcher {
        TReportingWatcher(TComponent* owner, bool& cleared) : TWatcher(owner), cleared_(cleared) {}
        // Members still exist while the destructor's body runs, so Watched can be read here. The
        // result goes to a variable outside, as the object itself is about to vanish.
        ~TReportingWatcher() override { cleared_ = Watched == nullptr; }
        bool& cleared_;
    };
    bool cleared = false;
    {
        TComponent owner(nullptr);
        auto* watcher = new TReportingWatcher(&owner, cleared);
        watcher->Watched = new TComponent(&owner);
    }
    EXPECT_TRUE(cleared);
}

TEST(Component, NameTagStateAndLoaded) {
    TComponent component(nullptr);
    component.SetName("Settings");
    component.Tag = 42;
    EXPECT_EQ(component.Name(), "Settings");
    EXPECT_EQ(component.Tag, 42);
    EXPECT_TRUE(component.ComponentState().Empty());
    // Sets csLoading, which stays until Loaded() takes it away. The designing flag is independent
    // and has its own setter.
    component.BeginLoading();
    component.SetDesigning(true);
    EXPECT_TRUE(component.ComponentState().Contains(csLoading));
    EXPECT_TRUE(component.ComponentState().Contains(csDesigning));
    component.Loaded();
    EXPECT_FALSE(component.ComponentState().Contains(csLoading));
    component.SetDesigning(false);
    EXPECT_TRUE(component.ComponentState().Empty());
}

TEST(Component, MovingToAnotherOwner) {
    TComponent first(nullptr);
    TComponent second(nullptr);
    auto* moved = new TComponent(&first);
    // Inserting also takes the component away from its former owner. If both kept it, each would
    // delete it.
    second.InsertComponent(moved);
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(second.ComponentCount(), 1);
    EXPECT_EQ(moved->Owner(), &second);
}

}  // namespace
