#pragma once
// Confines the fuzzing process's file access to one folder. The bridge writes,
// renames and deletes whatever path a message names, and everything runs as
// root, so a fuzzer of the bridge must be unable to touch anything else.
//
// Landlock (kernel 5.13 and later) limits every open, create, rename, link and
// delete to the folder, with reading (never writing) allowed on the system's
// programs and libraries; a seccomp filter refuses the file calls Landlock does
// not govern (modes, owners, times, extended attributes, truncating by name,
// device nodes, mounts) and opening sockets. Both stay in force for the life of the process.
#include <string>

// Confines the process to folder (read, write, create, delete) or ends the
// process with a message: fuzzing the bridge without confinement is never
// done. Call once, after everything that reads other files (libraries,
// configuration, conversion modules) has been loaded.
void ConfineFileAccessTo(const std::string& folder);

// The folder named by KOVIXPC_FUZZ_DIR made absolute, or the process ends
// with a message saying how to run the fuzzer. The corpus, the artifacts and
// any input given to the fuzzer must lie inside it.
std::string FuzzFolderFromEnvironment();
