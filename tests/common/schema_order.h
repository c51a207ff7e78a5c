// Checks written WordprocessingML and DrawingML against ECMA-376's (and [MS-ODRAWXML]'s) child
// order and required children for the elements the writers make: Word refuses a part, or asks to
// repair it, when children stand out of their schema sequence.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/xml.h"

namespace qmtest {

// The table below fills this aggregate by position (sequence, required, attributes, then
// properties where it is set), so reordering the members would silently change or break the
// entries. The values in required are zero-based indexes into sequence and must be less than its
// size, because the check uses them to look up a name without testing the range. The views point
// at string literals, which live as long as the program.
struct ChildRule {
  // The sequence: each position lists the names allowed there (a choice); positions repeat freely.
  std::vector<std::vector<std::string_view>> sequence;
  // Positions that must be present at least once.
  std::set<size_t> required;
  // Attributes the element must carry.
  std::vector<std::string_view> attributes;
  // Property elements (w:rPr, w:pPr, ...): a position of one name comes at most once (a choice of
  // several, like header references, repeats), and children of another namespace (Word's w14
  // extensions) close the sequence.
  bool properties = false;
};

// The key is the element's name with its prefix exactly as written, so matching is textual and a
// document that binds other prefixes to the same namespaces finds no rules. The parent plays no
// part: one entry covers an element wherever it stands.
inline const std::map<std::string_view, ChildRule>& schema_rules() {
  // One position of a sequence: any one of these names may fill it. It is declared before the two
  // statics below because they copy it while they are being built.
  static const std::vector<std::string_view> fills{"a:noFill", "a:solidFill", "a:gradFill", "a:blipFill", "a:pattFill", "a:grpFill"};
  // Shared by pic:spPr and wps:spPr, which take the same children here. Nothing is required, so an
  // empty element passes.
  static const ChildRule sp_pr{{{"a:xfrm"}, {"a:custGeom", "a:prstGeom"}, fills, {"a:ln"}, {"a:effectLst", "a:effectDag"},
                                {"a:scene3d"}, {"a:sp3d"}, {"a:extLst"}},
                               {},
                               {}};
  // Built once, on the first call. Inserting a position into a sequence shifts the ones after it,
  // so the required indexes must be moved along with it. In wp:inline, 0, 2 and 4 stand for
  // wp:extent, wp:docPr and a:graphic, while wp:effectExtent and wp:cNvGraphicFramePr may be
  // absent. An empty sequence, as in wp:docPr, allows no element children at all. If a key were
  // entered twice, the map would keep the first entry without complaint.
  static const std::map<std::string_view, ChildRule> rules{
      {"wp:inline",
       {{{"wp:extent"}, {"wp:effectExtent"}, {"wp:docPr"}, {"wp:cNvGraphicFramePr"}, {"a:graphic"}}, {0, 2, 4}, {}}},
      {"wp:anchor",
       {{{"wp:simplePos"}, {"wp:positionH"}, {"wp:positionV"}, {"wp:extent"}, {"wp:effectExtent"},
         {"wp:wrapNone", "wp:wrapSquare", "wp:wrapTight", "wp:wrapThrough", "wp:wrapTopAndBottom"}, {"wp:docPr"},
         {"wp:cNvGraphicFramePr"}, {"a:graphic"}},
        {0, 1, 2, 3, 5, 6, 8},
        {"simplePos", "relativeHeight", "behindDoc", "locked", "layoutInCell", "allowOverlap"}}},
      {"wp:positionH", {{{"wp:align", "wp:posOffset"}}, {0}, {"relativeFrom"}}},
      {"wp:positionV", {{{"wp:align", "wp:posOffset"}}, {0}, {"relativeFrom"}}},
      {"wp:wrapTight", {{{"wp:wrapPolygon"}}, {0}, {"wrapText"}}},
      {"wp:wrapPolygon", {{{"wp:start"}, {"wp:lineTo"}}, {0, 1}, {}}},
      {"wp:docPr", {{}, {}, {"id", "name"}}},
      {"a:graphic", {{{"a:graphicData"}}, {0}, {}}},
      {"a:graphicData", {{{"pic:pic", "wps:wsp", "wpg:wgp"}}, {0}, {"uri"}}},
      {"pic:pic", {{{"pic:nvPicPr"}, {"pic:blipFill"}, {"pic:spPr"}, {"pic:style"}}, {0, 1, 2}, {}}},
      {"pic:nvPicPr", {{{"pic:cNvPr"}, {"pic:cNvPicPr"}}, {0, 1}, {}}},
      {"pic:cNvPr", {{}, {}, {"id", "name"}}},
      {"pic:blipFill", {{{"a:blip"}, {"a:srcRect"}, {"a:tile", "a:stretch"}}, {}, {}}},
      {"pic:spPr", sp_pr},
      {"wps:spPr", sp_pr},
      {"wpg:grpSpPr", {{{"a:xfrm"}, fills, {"a:effectLst", "a:effectDag"}, {"a:scene3d"}, {"a:extLst"}}, {}, {}}},
      {"a:xfrm", {{{"a:off"}, {"a:ext"}, {"a:chOff"}, {"a:chExt"}}, {}, {}}},
      {"a:custGeom", {{{"a:avLst"}, {"a:gdLst"}, {"a:ahLst"}, {"a:cxnLst"}, {"a:rect"}, {"a:pathLst"}}, {5}, {}}},
      {"a:prstGeom", {{{"a:avLst"}}, {}, {"prst"}}},
      {"a:rect", {{}, {}, {"l", "t", "r", "b"}}},
      {"a:path", {{{"a:close", "a:moveTo", "a:lnTo", "a:arcTo", "a:quadBezTo", "a:cubicBezTo"}}, {}, {}}},
      {"a:arcTo", {{}, {}, {"wR", "hR", "stAng", "swAng"}}},
      {"a:ln",
       {{{"a:noFill", "a:solidFill", "a:gradFill", "a:pattFill"}, {"a:prstDash", "a:custDash"}, {"a:round", "a:bevel", "a:miter"},
         {"a:headEnd"}, {"a:tailEnd"}, {"a:extLst"}},
        {},
        {}}},
      {"a:effectLst",
       {{{"a:blur"}, {"a:fillOverlay"}, {"a:glow"}, {"a:innerShdw"}, {"a:outerShdw"}, {"a:prstShdw"}, {"a:reflection"},
         {"a:softEdge"}},
        {},
        {}}},
      {"wps:wsp",
       {{{"wps:cNvPr"}, {"wps:cNvSpPr", "wps:cNvCnPr"}, {"wps:spPr"}, {"wps:style"}, {"wps:extLst"}, {"wps:txbx", "wps:linkedTxbx"},
         {"wps:bodyPr"}},
        {1, 2, 6},
        {}}},
      {"wps:txbx", {{{"w:txbxContent"}}, {0}, {}}},
      {"wps:linkedTxbx", {{}, {}, {"id", "seq"}}},
      {"wps:bodyPr",
       {{{"a:prstTxWarp"}, {"a:noAutofit", "a:normAutofit", "a:spAutoFit"}, {"a:scene3d"}, {"a:sp3d"}, {"a:flatTx"}, {"a:extLst"}},
        {},
        {}}},
      {"wpg:wgp",
       {{{"wpg:cNvPr"}, {"wpg:cNvGrpSpPr"}, {"wpg:grpSpPr"}, {"wps:wsp", "wpg:grpSp", "wpg:graphicFrame", "pic:pic", "w14:contentPart"},
         {"wpg:extLst"}},
        {1, 2},
        {}}},
      {"w:txbxContent", {{{"w:p", "w:tbl", "w:sdt"}}, {0}, {}}},
      {"w:tbl", {{{"w:tblPr"}, {"w:tblGrid"}, {"w:tr"}}, {0, 1}, {}}},
      {"w:tblPr",
       {{{"w:tblStyle"}, {"w:tblpPr"}, {"w:tblOverlap"}, {"w:bidiVisual"}, {"w:tblStyleRowBandSize"}, {"w:tblStyleColBandSize"},
         {"w:tblW"}, {"w:jc"}, {"w:tblCellSpacing"}, {"w:tblInd"}, {"w:tblBorders"}, {"w:shd"}, {"w:tblLayout"}, {"w:tblCellMar"},
         {"w:tblLook"}, {"w:tblCaption"}, {"w:tblDescription"}, {"w:tblPrChange"}},
        {},
        {},
        true}},
      {"w:tblBorders", {{{"w:top"}, {"w:left", "w:start"}, {"w:bottom"}, {"w:right", "w:end"}, {"w:insideH"}, {"w:insideV"}}, {}, {}}},
      {"w:tblCellMar", {{{"w:top"}, {"w:left", "w:start"}, {"w:bottom"}, {"w:right", "w:end"}}, {}, {}}},
      {"w:tr", {{{"w:tblPrEx"}, {"w:trPr"}, {"w:tc", "w:sdt"}}, {}, {}}},
      {"w:tc", {{{"w:tcPr"}, {"w:p", "w:tbl", "w:sdt"}}, {1}, {}}},
      {"w:tcPr",
       {{{"w:cnfStyle"}, {"w:tcW"}, {"w:gridSpan"}, {"w:hMerge"}, {"w:vMerge"}, {"w:tcBorders"}, {"w:shd"}, {"w:noWrap"}, {"w:tcMar"},
         {"w:textDirection"}, {"w:tcFitText"}, {"w:vAlign"}, {"w:hideMark"}, {"w:headers"}, {"w:cellIns"}, {"w:cellDel"},
         {"w:cellMerge"}, {"w:tcPrChange"}},
        {},
        {},
        true}},
      // The row properties are a choice, repeated; only the revision marks come after them.
      {"w:trPr",
       {{{"w:cnfStyle", "w:divId", "w:gridBefore", "w:gridAfter", "w:wBefore", "w:wAfter", "w:cantSplit", "w:trHeight",
          "w:tblHeader", "w:tblCellSpacing", "w:jc", "w:hidden"},
         {"w:ins"},
         {"w:del"},
         {"w:trPrChange"}},
        {},
        {},
        true}},
      {"w:rPr",
       {{{"w:ins"}, {"w:del"}, {"w:moveFrom"}, {"w:moveTo"}, {"w:rStyle"}, {"w:rFonts"}, {"w:b"}, {"w:bCs"}, {"w:i"}, {"w:iCs"},
         {"w:caps"}, {"w:smallCaps"}, {"w:strike"}, {"w:dstrike"}, {"w:outline"}, {"w:shadow"}, {"w:emboss"}, {"w:imprint"},
         {"w:noProof"}, {"w:snapToGrid"}, {"w:vanish"}, {"w:webHidden"}, {"w:color"}, {"w:spacing"}, {"w:w"}, {"w:kern"},
         {"w:position"}, {"w:sz"}, {"w:szCs"}, {"w:highlight"}, {"w:u"}, {"w:effect"}, {"w:bdr"}, {"w:shd"}, {"w:fitText"},
         {"w:vertAlign"}, {"w:rtl"}, {"w:cs"}, {"w:em"}, {"w:lang"}, {"w:eastAsianLayout"}, {"w:specVanish"}, {"w:oMath"},
         {"w:rPrChange"}},
        {},
        {},
        true}},
      {"w:pPr",
       {{{"w:pStyle"}, {"w:keepNext"}, {"w:keepLines"}, {"w:pageBreakBefore"}, {"w:framePr"}, {"w:widowControl"}, {"w:numPr"},
         {"w:suppressLineNumbers"}, {"w:pBdr"}, {"w:shd"}, {"w:tabs"}, {"w:suppressAutoHyphens"}, {"w:kinsoku"}, {"w:wordWrap"},
         {"w:overflowPunct"}, {"w:topLinePunct"}, {"w:autoSpaceDE"}, {"w:autoSpaceDN"}, {"w:bidi"}, {"w:adjustRightInd"},
         {"w:snapToGrid"}, {"w:spacing"}, {"w:ind"}, {"w:contextualSpacing"}, {"w:mirrorIndents"}, {"w:suppressOverlap"},
         {"w:jc"}, {"w:textDirection"}, {"w:textAlignment"}, {"w:textboxTightWrap"}, {"w:outlineLvl"}, {"w:divId"},
         {"w:cnfStyle"}, {"w:rPr"}, {"w:sectPr"}, {"w:pPrChange"}},
        {},
        {},
        true}},
      {"w:sectPr",
       {{{"w:headerReference", "w:footerReference"}, {"w:footnotePr"}, {"w:endnotePr"}, {"w:type"}, {"w:pgSz"}, {"w:pgMar"},
         {"w:paperSrc"}, {"w:pgBorders"}, {"w:lnNumType"}, {"w:pgNumType"}, {"w:cols"}, {"w:formProt"}, {"w:vAlign"},
         {"w:noEndnote"}, {"w:titlePg"}, {"w:textDirection"}, {"w:bidi"}, {"w:rtlGutter"}, {"w:docGrid"},
         {"w:printerSettings"}, {"w:sectPrChange"}},
        {},
        {},
        true}},
      {"w:tcBorders",
       {{{"w:top"}, {"w:left", "w:start"}, {"w:bottom"}, {"w:right", "w:end"}, {"w:insideH"}, {"w:insideV"}, {"w:tl2br"}, {"w:tr2bl"}},
        {},
        {}}},
      {"w:tcMar", {{{"w:top"}, {"w:left", "w:start"}, {"w:bottom"}, {"w:right", "w:end"}}, {}, {}}},
  };
  return rules;
}

// Every place where the XML breaks a rule, as "element: problem"; empty when it holds.
inline std::vector<std::string> schema_order_errors(std::string_view xml) {
  // Errors are collected over the whole document instead of stopping at the first, so one run
  // shows every broken element.
  std::vector<std::string> errors;
  // The names viewed below lie in this document's tree, so each message copies them into its own
  // string before the tree goes away.
  auto doc = support::parse_xml(xml);
  // Reported as an error, since an empty result would read as a document that keeps the rules.
  if (!doc) return {"the XML does not parse"};
  const auto& rules = schema_rules();
  std::vector<pugi::xml_node> stack{(*doc)->document_element()};
  while (!stack.empty()) {
    pugi::xml_node node = stack.back();
    stack.pop_back();
    // Children are pushed last to first so that they are popped in document order, which is also
    // the order of the messages. This has to come before the rule lookup: an element without a
    // rule is skipped there, but its descendants must still be checked.
    for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
    auto rule = rules.find(node.name());
    if (rule == rules.end()) continue;
    const ChildRule& r = rule->second;
    // Only presence counts, so an attribute with an empty value passes. The view is copied to a
    // string because pugixml wants a null-terminated name.
    for (std::string_view a : r.attributes)
      if (!node.attribute(std::string(a).c_str())) errors.push_back(std::string(node.name()) + ": no attribute " + std::string(a));
    // The furthest position reached so far among this element's children.
    size_t at = 0;
    std::set<size_t> seen;
    bool extension_seen = false;
    // The colon is kept in the prefix: "w:" does not match "w14:glow", whereas a bare "w" would,
    // and the extension would be taken for one of the element's own children.
    std::string_view prefix = std::string_view(node.name()).substr(0, std::string_view(node.name()).find(':') + 1);
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view name = c.name();
      // The size of the sequence stands for "not found"; it also ends the outer loop below once a
      // position has matched.
      size_t pos = r.sequence.size();
      for (size_t i = 0; i < r.sequence.size() && pos == r.sequence.size(); ++i)
        for (std::string_view allowed : r.sequence[i])
          if (allowed == name) pos = i;
      // Within a property element a child with another prefix is accepted and marks the end of the
      // sequence, so w:b after w14:glow in w:rPr is out of order. An unknown child with the
      // element's own prefix, or any unknown child of another kind of element, is an error.
      // Neither case moves the position or counts as seen.
      if (pos == r.sequence.size()) {
        if (r.properties && !name.starts_with(prefix)) extension_seen = true;
        else errors.push_back(std::string(node.name()) + ": unexpected child " + std::string(name));
        continue;
      }
      // Equal positions pass, which lets rows or paragraphs follow one another. In w:rPr, w:b is
      // position 6 and w:i is 8, so w:b after w:i gives 6 < 8 and is out of order. The repeat test
      // is reached only by children in order: a second w:b straight after the first is "repeated",
      // but one after w:i is "out of order" alone.
      if (pos < at || extension_seen) errors.push_back(std::string(node.name()) + ": " + std::string(name) + " out of order");
      else if (r.properties && seen.contains(pos) && r.sequence[pos].size() == 1)
        errors.push_back(std::string(node.name()) + ": " + std::string(name) + " repeated");
      // A misplaced child does not pull the position back, so later children are still measured
      // against the furthest one: after w:i and a late w:b, w:bCs (7) is reported too.
      at = std::max(at, pos);
      // A child out of order still counts as present, so it is not reported as missing as well.
      seen.insert(pos);
    }
    // Where the position is a choice, the message names its first member for the whole group: a
    // wp:anchor without any wrapping element gives "no wp:wrapNone", though any of the five would
    // do.
    for (size_t required : r.required)
      if (!seen.contains(required))
        errors.push_back(std::string(node.name()) + ": no " + std::string(r.sequence[required].front()));
  }
  return errors;
}

}  // namespace qmtest
