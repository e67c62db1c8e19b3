/*
 * Runs the start-up update in a fixed order and turns any exception on the way into a logged
 * Failed report. The portal's version comes from the injected callback when one is set, otherwise
 * from a request. In announce mode nothing on disk is touched. Otherwise the old backup is
 * cleared, the versions are compared, and a stale download is removed; then the update address is
 * fetched, the file downloaded, verified when a key is set, swapped in and started.
 */
#include "update/startup_update.h"

#include "core/current_version.h"
#include "core/kovix_exception.h"
#include "core/text_conversion.h"
#include "infra/logger.h"
#include "update/update_public_key.h"
#include "update/update_signature.h"
#include "update/version_check.h"

namespace {

constexpr char kDownloadName[] = "kovixpc.dl";
constexpr char kBackupName[] = "kovixpc.tmp";

// Joins with exactly one slash: "" gives the bare name, resolved against the process's current
// folder, while both "dir" and "dir/" give "dir/kovixpc.dl".
std::string InFolder(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A packaged copy leaves its executable, and whatever lies in the current
// folder, to the package manager: the newer version is only announced.
StartupUpdateReport AnnounceNewerVersion(const std::string& serverVersion) {
    GetProductVersion();
    // Equal or older server versions return UpToDate. A version that does not parse throws, and
    // RunStartupUpdate reports it as Failed.
    if (CompareVersions(serverVersion, CurrentVersion()) <= 0) return {StartupUpdateOutcome::UpToDate, u""};
    const std::u16string version = WidenLeniently(serverVersion, u'?');
    LogInfo(u"發現新版本: " + version + u" ,目前版本: " + WidenLeniently(CurrentVersion(), u'?') + u", 請安裝新版套件");
    return {StartupUpdateOutcome::Announced, u"已有新版本 " + version + u"，請下載並安裝新版的 kovixpc 套件。"};
}

}  // namespace

StartupUpdateReport RunStartupUpdate(const StartupUpdateOptions& options) {
    std::u16string failure;
    try {
        const std::string download = InFolder(options.currentFolder, kDownloadName);
        const std::string backup = InFolder(options.currentFolder, kBackupName);

        const std::string serverVersion =
            options.serverVersion ? options.serverVersion() : GetServerVersion(options.portalBase, options.timeouts);
        // This return comes before any file in the folder is deleted.
        if (options.mode == UpdateMode::AnnounceOnly) return AnnounceNewerVersion(serverVersion);
        // What the previous update left behind; the old process may still be ending.
        DeleteFileWithRetries(backup, options.deleteRetry);
        GetProductVersion();
        // The comparison comes after the backup is cleared, so a backup left by the last update
        // goes even when no new one follows.
        if (CompareVersions(serverVersion, CurrentVersion()) <= 0) return {StartupUpdateOutcome::UpToDate, u""};

        LogInfo(u"=== 發現新版本, 開始更新 ===");
        LogInfo(u"伺服器版本: " + WidenLeniently(serverVersion, u'?') + u" ,目前版本: " +
                WidenLeniently(CurrentVersion(), u'?'));
        // Clears a download left by an earlier attempt before a new one is written.
        DeleteFileWithRetries(download, options.deleteRetry);
        const std::string url = GetUpdateFileUrl(options.portalBase, options.timeouts);
        DownloadUpdate(url, download, options.timeouts);
        // With no key, both the signature check and the version check are skipped and the file is
        // installed as downloaded.
        if (!options.updatePublicKey.empty()) {
            VerifyDownloadedUpdate({url, download, serverVersion, options.updatePublicKey, options.timeouts,
                                    options.versionRunLimit});
        }
        // Reached only when verification passed; a refused download has already been removed
        // there.
        ReplaceAndRestart(download, backup, options.executablePath);
        LogInfo(u"update success");
        return {StartupUpdateOutcome::Updated, u""};
    } catch (...) {
        // Descriptions that are not Big5 show "?" for their other bytes.
        failure = CurrentErrorText([](const char* description) { return WidenLeniently(description, u'?'); });
    }
    LogError(failure);
    return {StartupUpdateOutcome::Failed, failure};
}
