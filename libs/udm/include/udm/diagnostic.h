// Reading diagnostics of the document model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace udm {

enum class Severity : uint8_t { Info = 0, Warning = 1, Error = 2 };

// "Info", "Warning", "Error".
std::string_view severity_text(Severity s);

struct ModelDiagnostic {
  std::string code;     // stage prefix and three digits, e.g. "IDML001"
  std::string message;  // object, cause; consequence
  std::optional<std::string> context;
  Severity severity = Severity::Info;
  bool operator==(const ModelDiagnostic&) const = default;
};

}  // namespace udm
