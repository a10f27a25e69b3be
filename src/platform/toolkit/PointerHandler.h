#pragma once
// What a component implements to receive the pointer's events on its object (see Pointer).
// The event listener is the general one; derived widgets may implement it too.
namespace brimble::toolkit {

class PointerHandler {
public:
    virtual ~PointerHandler() = default;
    virtual void OnClick() {}
    // The press began (true) or ended (false).
    virtual void OnPress(bool /*pressed*/) {}
    // The press has been held for the pointer's long-press time.
    virtual void OnLongPress() {}
};

}  // namespace brimble::toolkit
