// Small page-item XML built in code for the layout reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "idml/page_items.h"
#include "support/xml.h"

namespace qmtest {

// A parsed snippet that keeps its document alive.
struct Snippet {
  support::XmlDocumentPtr doc;
  pugi::xml_node root() const { return doc->document_element(); }
  // The element whose Self is `self`.
  pugi::xml_node at(const std::string& self) const {
    return doc->find_node([&](const pugi::xml_node& n) { return std::string_view(n.attribute("Self").value()) == self; });
  }
};

inline Snippet xml(const std::string& text) {
  auto d = support::parse_xml(text);
  EXPECT_TRUE(d) << text;
  return Snippet{d ? std::move(*d) : nullptr};
}

struct Pt {
  double x, y;
};

// A Properties element with one path; curve points give their left and right directions.
inline std::string path_xml(const std::vector<Pt>& anchors, bool open = false) {
  std::string s = "<Properties><PathGeometry><GeometryPathType PathOpen=\"" + std::string(open ? "true" : "false") +
                  "\"><PathPointArray>";
  for (const Pt& p : anchors) {
    std::string a = std::to_string(p.x) + " " + std::to_string(p.y);
    s += "<PathPointType Anchor=\"" + a + "\" LeftDirection=\"" + a + "\" RightDirection=\"" + a + "\"/>";
  }
  return s + "</PathPointArray></GeometryPathType></PathGeometry></Properties>";
}

inline std::string rect_path(double x0, double y0, double x1, double y1) {
  return path_xml({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
}

// A path of cubic points: anchor, left, right.
struct CurvePt {
  Pt anchor, left, right;
};
inline std::string curve_xml(const std::vector<CurvePt>& pts, bool open = false) {
  auto t = [](Pt p) { return std::to_string(p.x) + " " + std::to_string(p.y); };
  std::string s = "<Properties><PathGeometry><GeometryPathType PathOpen=\"" + std::string(open ? "true" : "false") +
                  "\"><PathPointArray>";
  for (const CurvePt& p : pts)
    s += "<PathPointType Anchor=\"" + t(p.anchor) + "\" LeftDirection=\"" + t(p.left) + "\" RightDirection=\"" +
         t(p.right) + "\"/>";
  return s + "</PathPointArray></GeometryPathType></PathGeometry></Properties>";
}

// A circle of radius r about (cx, cy) drawn with four quarter arcs.
inline std::string circle_xml(double cx, double cy, double r) {
  const double k = 0.5522847498 * r;
  return curve_xml({{{cx, cy - r}, {cx - k, cy - r}, {cx + k, cy - r}},
                    {{cx + r, cy}, {cx + r, cy - k}, {cx + r, cy + k}},
                    {{cx, cy + r}, {cx + k, cy + r}, {cx - k, cy + r}},
                    {{cx - r, cy}, {cx - r, cy + k}, {cx - r, cy - k}}});
}

inline udm::Style object_style(std::string id, udm::PropertyMap props, std::optional<std::string> based_on = {}) {
  udm::Style s;
  s.id = std::move(id);
  s.name = s.id;
  s.props = std::move(props);
  s.based_on = std::move(based_on);
  return s;
}

}  // namespace qmtest

#include "idml/layout.h"
#include "idml/package.h"
#include "idml/reader.h"

namespace qmtest {

// A package of spreads and master spreads for the layout reader.
struct LayoutPackage {
  idml::PackageParts parts;
  idml::DesignMapRefs refs;
  udm::Document doc = udm::Document::make("idml");
  std::string layers;  // Layer elements of designmap.xml

  void put(const std::string& name, const std::string& text) {
    parts[name] = std::vector<uint8_t>(text.begin(), text.end());
  }
  // A spread part holding <Spread Self=id attrs>inner</Spread>.
  LayoutPackage& spread(const std::string& id, const std::string& inner, const std::string& attrs = "") {
    std::string name = "Spreads/Spread_" + id + ".xml";
    put(name, "<idPkg:Spread xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\"><Spread Self=\"" + id +
                  "\" " + attrs + ">" + inner + "</Spread></idPkg:Spread>");
    refs.spreads.push_back(name);
    return *this;
  }
  LayoutPackage& master(const std::string& id, const std::string& inner, const std::string& attrs = "") {
    std::string name = "MasterSpreads/MasterSpread_" + id + ".xml";
    put(name, "<idPkg:MasterSpread xmlns:idPkg=\"http://ns.adobe.com/AdobeInDesign/idml/1.0/packaging\"><MasterSpread Self=\"" +
                  id + "\" " + attrs + ">" + inner + "</MasterSpread></idPkg:MasterSpread>");
    refs.master_spreads.push_back(name);
    return *this;
  }
  LayoutPackage& story(const std::string& id, const std::string& inner) {
    put("Stories/Story_" + id + ".xml", "<idPkg:Story xmlns:idPkg=\"p\"><Story Self=\"" + id + "\">" + inner + "</Story></idPkg:Story>");
    refs.stories.push_back("Stories/Story_" + id + ".xml");
    return *this;
  }
  idml::layout::LayoutResult read(std::vector<udm::ModelDiagnostic>* diags = nullptr, bool master_shape_copies = true) {
    put("designmap.xml", "<Document>" + layers + "</Document>");
    idml::ReadDiagnostics d;
    auto r = idml::layout::read_spreads(parts, refs, doc, d, {}, master_shape_copies);
    if (diags) *diags = std::move(d.list);
    return r;
  }
};

// A page of width w and height h whose top-left corner lies at (x, y) of its spread.
inline std::string page(const std::string& self, double x, double y, double w = 500, double h = 700,
                        const std::string& extra = "") {
  return "<Page Self=\"" + self + "\" Name=\"" + self + "\" GeometricBounds=\"0 0 " + std::to_string(h) + " " +
         std::to_string(w) + "\" ItemTransform=\"1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + "\" " + extra +
         "/>";
}

// A text frame over the box (x0, y0)-(x1, y1) of its spread.
inline std::string text_frame(const std::string& self, const std::string& story, double x0, double y0, double x1, double y1,
                              const std::string& extra = "", const std::string& inner = "") {
  return "<TextFrame Self=\"" + self + "\" ParentStory=\"" + story + "\" " + extra + ">" + rect_path(x0, y0, x1, y1) + inner +
         "</TextFrame>";
}

}  // namespace qmtest
