// Notes the model transforms collect; the DOCX writer reports them as warnings.
#pragma once

#include <string>
#include <vector>

namespace udm {

struct TransformNote {
  std::string code;  // stage prefix and three digits, e.g. "GREP001"
  std::string message;
  bool operator==(const TransformNote&) const = default;
};

// Appends the note unless one with the same code and message is already in the list.
inline void push_transform_note(std::vector<TransformNote>& notes, TransformNote note) {
  for (const auto& n : notes)
    if (n == note) return;
  notes.push_back(std::move(note));
}

}  // namespace udm
