/*
 * Ties the one main window to its browser host: Open sets up the frame and starts the browser, and
 * every way the loop ends goes through EndModalLoop, which stops web messages before it ends the
 * frame's loop. Run then closes the browser and destroys the frame once the window is gone.
 */
#include "host/main_window.h"

MainWindow::MainWindow(HostWindow& frame, BrowserEngine& engine, Ui& ui, SessionSecret& secret, UserStores& stores,
                       UpdateMode updateMode)
    : frame_(frame), host_(engine, frame, [this] { EndModalLoop(); }, BridgeContext{ui, secret, *this, stores}, updateMode) {
    frame_.SetHandlers([this] { OnSize(); }, [this] { EndModalLoop(); });
}

MainWindow::~MainWindow() { frame_.SetHandlers(nullptr, nullptr); }

void MainWindow::Open() {
    frame_.SetTitle(kWindowTitle);
    frame_.SetSize(kLogicalWidth, kLogicalHeight);
    frame_.SetMinimumSize(kLogicalWidth, kLogicalHeight);
    frame_.SetIcon();
    host_.InitializeBrowser();
}

void MainWindow::OnSize() { host_.ResizeToClientArea(); }

void MainWindow::EndModalLoop() {
    loopEnded_ = true;
    host_.StopMessages();
    frame_.EndModalLoop();
}

void MainWindow::NavigateToPortal() { host_.NavigateToPortal(); }

void MainWindow::CloseWindow() { EndModalLoop(); }

void Application::Run() {
    {
        MainWindow window(frame_, engine_, ui_, secret_, stores_, updateMode_);
        running_ = &window;
        window.Open();
        // A start-up failure inside Open has already called EndModalLoop, so the loop is entered
        // only if it has not yet ended.
        if (!window.LoopEnded()) frame_.RunModalLoop();
        window.Host().StopMessages();
        window.Host().CloseBrowser();
        running_ = nullptr;
    }
    frame_.Destroy();
}

bool Application::Quit() {
    if (running_ == nullptr) return false;
    running_->EndModalLoop();
    return true;
}
