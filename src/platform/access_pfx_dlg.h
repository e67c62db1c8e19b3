#pragma once
// The certificate path dialog without its window: the settings the bridge
// chooses, the texts they select, what the Browse button does with a picked
// path and the checks behind OK. A view (GTK, or a test's scripted UI) shows
// it and feeds it the user's actions; the bridge runs it through the UI
// (Ui::RunPathDialog).
//
// Paths are narrow Big5 text, like every path inside the program; the field
// the user sees holds wide text.
#include <string>

class Ui;

class AccessPfxDlg {
public:
    bool saveMode = true;            // choosing where to save (else what to read)
    bool allowPickerCancel = false;  // save mode: false takes Cancel and the close box off the folder picker
    bool folderMode = false;         // a folder is chosen (else a file)
    bool keepSystemMenu = true;      // false: the dialog has no close box
    std::string selectedPath;        // in: shown at start; out: the accepted path

    // Window title and prompt chosen by the mode.
    std::u16string Title() const;
    std::u16string Prompt() const;
    // What the field shows when the dialog opens.
    std::u16string InitialFieldText() const;
    // The folder picker offers no way out (no Cancel, no close box).
    bool PickerMustChoose() const { return saveMode && !allowPickerCancel; }

    // The Browse button: asks the UI's folder or file picker and returns the
    // new field text in fieldText. False (field unchanged) when the picker
    // was cancelled.
    bool Browse(Ui& ui, std::u16string& fieldText) const;

    // The OK button: the message to show when the field is refused (the dialog
    // stays open), or "" when it is accepted; selectedPath then holds it.
    std::u16string Validate(const std::u16string& fieldText);

    // Field text for a picked folder or file, given by its system file name;
    // an empty name (a place with no file-system path) gives an empty field.
    static std::u16string FolderFieldText(const std::string& systemPath);
    static std::u16string FileFieldText(const std::string& systemPath);
};

// The picker title.
inline constexpr char16_t kFolderPickerTitle[] = u"請選擇憑證檔儲存位置";

// What a narrow (Big5) path names on disk, links followed. A path that is not
// valid Big5 or cannot be examined names nothing.
enum class PathKind { Missing, Folder, Other };
PathKind NarrowPathKind(const std::string& big5Path);
inline bool IsExistingFolder(const std::string& big5Path) { return NarrowPathKind(big5Path) == PathKind::Folder; }

