#include "host/main_window.h"

namespace {

CBrelvinDlg* runningWindow = nullptr;

}  // namespace

CBrelvinDlg::CBrelvinDlg(HostWindow& frame, BrowserEngine& engine, UpdateMode updateMode)
    : frame_(frame), host_(engine, *this, updateMode) {
    frame_.SetHandlers([this] { OnSize(); }, [this] { EndModalLoop(); });
}

CBrelvinDlg::~CBrelvinDlg() { frame_.SetHandlers(nullptr, nullptr); }

bool CBrelvinDlg::OnInitDialog() {
    frame_.SetTitle(kWindowTitle);
    frame_.SetSize(kLogicalWidth, kLogicalHeight);
    frame_.SetMinimumSize(kLogicalWidth, kLogicalHeight);
    frame_.SetIcon();
    host_.InitializeBrowser();
    return true;
}

void CBrelvinDlg::OnSize() { host_.ResizeToClientArea(); }

void CBrelvinDlg::EndModalLoop() {
    loopEnded_ = true;
    host_.StopMessages();
    frame_.EndModalLoop();
}

void CBrelvinDlg::NavigateToPortal() { host_.NavigateToPortal(); }

void CBrelvinDlg::CloseWindow() { EndModalLoop(); }

ViewBounds CBrelvinDlg::ClientRect() const { return frame_.ClientRect(); }

void CBrelvinDlg::SendCloseMessage() { EndModalLoop(); }

bool CBrelvinApp::InitInstance() {
    {
        CBrelvinDlg window(frame_, engine_, updateMode_);
        runningWindow = &window;
        InstallClientWindow(&window);
        window.OnInitDialog();
        if (!window.LoopEnded()) frame_.RunModalLoop();
        window.Host().StopMessages();
        window.Host().CloseBrowser();
        InstallClientWindow(nullptr);
        runningWindow = nullptr;
    }
    frame_.Destroy();
    return false;
}

bool QuitMainWindow() {
    if (runningWindow == nullptr) return false;
    runningWindow->EndModalLoop();
    return true;
}
