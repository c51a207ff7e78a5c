// Namespace and relationship-type URIs of the package.
#pragma once

#include <string_view>

namespace docx {

// Gives the XML namespaces and relationship types of a Word package one spelling each. Readers
// compare such names character by character, so a changed letter or a trailing slash makes a
// different name.
inline constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kWpNs = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view kMathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";
inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Core properties have their relationship type under the package URIs, not under the
// officeDocument ones that kRelNs belongs to.
inline constexpr std::string_view kCoreRelType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view kCorePropsNs = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr std::string_view kExtendedPropsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
inline constexpr std::string_view kVTypesNs = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
// Names the owner of Word's compatibility settings, as the w:uri value of w:compatSetting.
inline constexpr std::string_view kWordCompatUri = "http://schemas.microsoft.com/office/word";

}  // namespace docx
