#pragma once
// The index of one store folder (file "index"): for every entry file, what
// choosing a certificate and "add newer" read, so that neither decodes the
// certificates. It is a cache and never trusted blindly: each row carries the
// entry file's size, times and inode as they were when the row was made, the
// rows are checked against the folder's listing on every read, and a row
// whose file changed, was added or went away is made again from the file.
// The file ends with a SHA-256 of everything before it, so a damaged index
// reads as no index.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "store/cert_store.h"
#include "store/store_entry.h"

inline constexpr char kStoreIndexFile[] = "index";

// What identifies one state of a file: a replaced or rewritten file differs
// in at least one of these.
struct FileStamp {
    long long size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    unsigned long long inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// How an entry holds its private key.
enum class KeyForm { None, Sealed, Plain };

struct IndexRow {
    std::string file;
    FileStamp stamp;
    bool entry = false;   // the file is a complete entry
    bool usable = false;  // ... and its certificate decodes: facts are filled
    KeyForm keyForm = KeyForm::None;
    CertificateFacts facts;  // facts.key also for an entry that is not usable
};

// The files of the folder whose names pass isEntryName, with their stamps
// (links followed), in name order. False when the folder cannot be listed.
bool ListStampedFiles(const std::string& folder, bool (*isEntryName)(const std::string&),
                      std::vector<std::pair<std::string, FileStamp>>& files);

// The row of an entry file read with the given stamp; entry is the decoded
// file, or nothing when it was not a complete entry.
IndexRow MakeIndexRow(const std::string& file, const FileStamp& stamp, const std::optional<StoreEntry>& entry);

std::string EncodeStoreIndex(const std::vector<IndexRow>& rows);
// Nothing for a text that is not a whole, undamaged index.
std::optional<std::vector<IndexRow>> DecodeStoreIndex(const std::string& text);
