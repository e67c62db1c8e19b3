#pragma once
// What the bridge asks of the main window: load the portal again, or close.
class ClientWindow {
public:
    virtual ~ClientWindow() = default;
    // Builds the portal address anew (new verification numbers) and loads it.
    virtual void NavigateToPortal() = 0;
    // Runs the window's normal close sequence; the program then ends.
    virtual void CloseWindow() = 0;
};
