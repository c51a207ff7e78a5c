// STAND-IN for the equation writer and the MathML to Office Math converter, which are written
// apart (docx/mathml_omml.h). Until they are merged these write the plain text of the equation as
// one math run. To swap: include docx/mathml_omml.h in runs.cpp, call its functions and delete
// this header and equation_standin.cpp.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <string>

#include "docx/xml.h"
#include "udm/math.h"

namespace docx::standin {

// The content of an m:oMath for an equation tree.
void write_equation(Xml& xml, const udm::MathNodes& nodes);
// The content of an m:oMath for a MathML root element; counts unsupported elements by name.
void mathml_to_omml(Xml& xml, const pugi::xml_node& root, bool has_size, int64_t half_points, double size,
                    std::map<std::string, uint64_t, std::less<>>& unsupported);

}  // namespace docx::standin
