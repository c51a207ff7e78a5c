// A list of shapes given either as the shapes themselves or as references to them.
#pragma once

#include <cstddef>
#include <vector>

#include "udm/shape.h"

namespace raster {

class ShapeList {
 public:
  ShapeList() = default;
  ShapeList(const std::vector<udm::VectorShape>& shapes) {  // NOLINT: either form is a list
    refs_.reserve(shapes.size());
    for (const auto& s : shapes) refs_.push_back(&s);
  }
  ShapeList(std::vector<const udm::VectorShape*> refs) : refs_(std::move(refs)) {}  // NOLINT

  const std::vector<const udm::VectorShape*>& refs() const { return refs_; }
  size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  const udm::VectorShape& operator[](size_t i) const { return *refs_[i]; }
  auto begin() const { return refs_.begin(); }
  auto end() const { return refs_.end(); }

 private:
  std::vector<const udm::VectorShape*> refs_;
};

}  // namespace raster
