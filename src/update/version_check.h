#pragma once
// The portal's published client version, its comparison with ours, and the
// download of a newer executable.
#include <string>
#include <vector>

#include "update/http_client.h"

// Body of <cleaned portal base>/kovixpfx/version, unchanged. HttpClient errors propagate.
std::string GetServerVersion(const std::u16string& portalBase, const HttpClientTimeouts& timeouts = {});
// That address (narrow text), for a client that asks it itself; throws when
// the base cannot be written as narrow text.
std::string ServerVersionAddress(const std::u16string& portalBase);

// Body of <cleaned portal base>/kovixpfx/YeltFileUrl, unchanged (not trimmed).
std::string GetUpdateFileUrl(const std::u16string& portalBase, const HttpClientTimeouts& timeouts = {});

// "1.0.3.2025060110" → {1, 0, 3, 2025060110}. Pieces end at "." or at the end
// of the text (a trailing "." adds none, "" gives none); each piece is read as
// a decimal int: leading white space, optional sign, digits, anything after
// ignored. Throws std::invalid_argument("invalid stoi argument") for a piece
// without digits and std::out_of_range("stoi argument out of range") outside
// the 32-bit range.
std::vector<int> ParseVersion(const std::string& version);

// +1 when the server's version is newer, -1 when older, 0 when equal; a
// missing position counts as 0 (1.0.2 equals 1.0.2.0).
int CompareVersions(const std::string& serverVersion, const std::string& currentVersion);

// Downloads url into fileName (narrow path) and logs "新版本檔案下載成功".
// Throws KovixException "新版本檔案下載失敗, 目前版本: <v>, 錯誤訊息: <error>"
// when the download fails or the server answers with a status other than
// 2xx, and "新版本檔案下載失敗, 目前版本: <v>" when no file resulted.
void DownloadUpdate(const std::string& url, const std::string& fileName, const HttpClientTimeouts& timeouts = {});

// Logs the product version ("產品版本號 : " + CurrentVersion()).
void GetProductVersion();
