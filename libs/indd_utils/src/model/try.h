// Early return of a read error inside the model readers.
#pragma once

#include <expected>
#include <utility>

// Declares `var` as the result of `expr`; returns its error when the read failed.
#define QM_TRY(var, expr)                                   \
  auto var = (expr);                                        \
  if (!var) return std::unexpected(std::move(var).error())

// Returns the error of a read whose value is not needed.
#define QM_CHECK(expr)                                            \
  if (auto checked_ = (expr); !checked_) return std::unexpected(std::move(checked_).error())
