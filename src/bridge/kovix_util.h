#pragma once
// One KovixUtil per web message: it carries that message's OperationResult,
// which every service called for the message overwrites in turn.
#include "core/operation_result.h"

struct KovixUtil {
    OperationResult result;
};
