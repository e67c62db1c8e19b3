#pragma once
// What a service produces together with the code it ended with, handed back
// as one value: no later step has to read a code an earlier one left behind.
#include <cstdint>
#include <utility>

#include "core/operation_result.h"

template <typename T>
struct Result {
    OperationResult outcome;
    T value{};

    static Result Success(T produced) { return Result{OperationResult{}, std::move(produced)}; }
    // The code with its table message, and an empty value.
    static Result Failure(int32_t code) { return Result{OperationResult::Of(code), T{}}; }

    bool Ok() const { return outcome.Ok(); }
};
