/*
 * Implements the certificate path dialog's logic: the texts chosen by saveMode and folderMode, the
 * field text built from a picked system path, and the checks behind OK. Paths pass through the
 * encodings helpers: a system name becomes narrow Big5 with forward slashes, then wide text for
 * the field, and Validate narrows the field back to look it up on disk. A Big5 conversion that
 * throws gives an empty field or a Missing path rather than an exception. selectedPath is the only
 * state: it is read when the dialog opens and written only when Validate accepts.
 */
#include "platform/access_pfx_dlg.h"

#include <sys/stat.h>

#include <exception>

#include "infra/encodings.h"
#include "platform/ui.h"

namespace {

// Any exception from the Big5 conversion gives an empty field instead of propagating.
std::u16string WidenOrEmpty(const std::string& big5) {
    try {
        return Big5ToWide(big5);
    } catch (const std::exception&) {
        return {};
    }
}

// Space plus the controls from tab to carriage return (tab, line feed, vertical tab, form feed,
// carriage return).
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Strips blanks from both ends: u"  /a b\n" gives u"/a b", and an all-blank text gives an empty
// one.
std::u16string Trimmed(const std::u16string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A last character that is a separator, read character by character.
bool EndsWithSeparator(const std::string& big5Path) {
    return !big5Path.empty() && ForwardSlashes(big5Path).back() == '/';
}

}  // namespace

std::u16string AccessPfxDlg::Title() const {
    if (folderMode) return u"憑證檔儲存資訊";
    return saveMode ? u"憑證檔存檔資訊" : u"憑證檔讀取資訊";
}

std::u16string AccessPfxDlg::Prompt() const {
    if (saveMode) return folderMode ? u"請指定憑證檔儲存之資料夾路徑:" : u"請指定憑證存檔資料夾路徑及檔案名稱:";
    return folderMode ? u"請指定憑證讀取資料夾路徑:" : u"請指定憑證讀取資料夾路徑及檔案名稱:";
}

std::u16string AccessPfxDlg::InitialFieldText() const { return WidenOrEmpty(selectedPath); }

bool AccessPfxDlg::Browse(Ui& ui, std::u16string& fieldText) const {
    const std::optional<std::string> picked = folderMode ? ui.PickFolder(PickerMustChoose()) : ui.PickFile();
    if (!picked) return false;
    fieldText = folderMode ? FolderFieldText(*picked) : FileFieldText(*picked);
    return true;
}

std::u16string AccessPfxDlg::Validate(const std::u16string& fieldText) {
    // The checks look at the text as read; the accepted path is the trimmed one.
    const std::string asRead = WideToAnsi(fieldText);
    const std::u16string trimmed = Trimmed(fieldText);
    // A field that is empty or holds only blanks is refused before any disk lookup.
    if (trimmed.empty()) return saveMode ? u"憑證儲存路徑未指定\n" : u"憑證讀取路徑未指定\n";
    const PathKind kind = NarrowPathKind(asRead);
    // A file path may name nothing yet (a new file) or anything but a folder; a folder path must
    // name an existing folder.
    if (!folderMode) {
        if (kind == PathKind::Folder) return u"請選擇檔案\n";
    } else if (kind == PathKind::Missing) {
        return u"選擇的資料夾不存在\n";
    } else if (kind == PathKind::Other) {
        return u"請選擇資料夾\n";
    }
    // selectedPath changes only here, so a refused OK keeps the earlier path.
    selectedPath = WideToAnsi(trimmed);
    return u"";
}

std::u16string AccessPfxDlg::FolderFieldText(const std::string& systemPath) {
    std::string path = NarrowPathFromSystem(systemPath);
    // A folder is shown with its separator at the end, a root only once.
    if (IsExistingFolder(path) && !EndsWithSeparator(path)) path += '/';
    return WidenOrEmpty(ForwardSlashes(path));
}

std::u16string AccessPfxDlg::FileFieldText(const std::string& systemPath) {
    return WidenOrEmpty(ForwardSlashes(NarrowPathFromSystem(systemPath)));
}

// Empty text, a failed conversion to a system path and a failed stat all count as Missing; stat
// follows links, so a link to a folder is Folder, and any other existing thing (a regular file, a
// device, a pipe) is Other.
PathKind NarrowPathKind(const std::string& big5Path) {
    if (big5Path.empty()) return PathKind::Missing;
    std::string systemPath;
    try {
        systemPath = SystemPathFromNarrow(big5Path);
    } catch (const std::exception&) {
        return PathKind::Missing;
    }
    struct stat info {};
    if (::stat(systemPath.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::Other;
}

