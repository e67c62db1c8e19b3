#pragma once
// The public key that update files must be signed with, compiled in from the
// build's KOVIXPC_UPDATE_PUBLIC_KEY.
#include <string>

// The key as PEM text; "" when the build has none (updates are installed unsigned).
const std::string& CompiledUpdatePublicKey();
