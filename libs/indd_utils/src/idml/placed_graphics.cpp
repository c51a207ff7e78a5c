/*
 * Writes placed graphics and media items as IDML elements. write_idml_media writes a sound or
 * movie and nests its poster through write_idml_graphic_content, which handles images, PDF, EPS,
 * SVG and imported pages. Transforms are combined on the way down, so that a graphic's effective
 * resolution reflects the frames around it. Attributes belong to the start tag, so an element's
 * attributes must be written before its first child, and each start_element needs its end_element.
 * Values the document doesn't supply are either replaced by a default or left out, case by case.
 */
#include "indd/idml/placed_graphics.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "indd/error.h"
#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/item_common.h"
#include "indd/idml/item_graphics.h"
#include "indd/idml/item_settings.h"
#include "indd/idml/stories.h"
#include "indd/idml/transparency.h"

namespace indd {
namespace {

constexpr uint32_t kTopLayer = 0xFFFFFFFF;  // the parent id of a top layer (-1)
constexpr uint32_t kFillColorKey = 28264;


// Halves go upward for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::round would
// give -3.
double round_half_up(double value) { return std::floor(value + 0.5); }

std::string transform_text(const ItemTransform& m) {
  double values[] = {m.a, m.b, m.c, m.d, m.tx, m.ty};
  return format_number_list(values);
}

const char* kind_element(InddGraphicKind kind) {
  switch (kind) {
    case InddGraphicKind::Image: return "Image";
    case InddGraphicKind::Pdf: return "PDF";
    case InddGraphicKind::Eps: return "EPS";
    case InddGraphicKind::Svg: return "SVG";
    case InddGraphicKind::ImportedPage: return "ImportedPage";
  }
  // Reached when the kind holds a value outside the cases above.
  return "Image";
}

// Finds the first matching setting of the Document element. The pointer refers into the document,
// and null means the setting is absent.
const std::string* document_preference(const InddDocument& doc, std::string_view attribute) {
  for (const PreferenceSetting& s : doc.preferences.settings)
    if (s.element == "Document" && s.attribute == attribute) return &s.value;
  return nullptr;
}

// RGBVectorPolicy and CMYKVectorPolicy: the document's policies, overridden by the graphic's.
std::pair<const char*, const char*> vector_policies(const InddDocument& doc, const InddPlacedGraphic& graphic) {
  // A policy that stays null tells the caller to omit its attribute.
  const char* rgb = nullptr;
  const char* cmyk = nullptr;
  if (const std::string* p = document_preference(doc, "RGBPolicy"))
    rgb = *p == "ColorPolicyOff" ? "IgnoreAll" : "HonorAllProfiles";
  // The RGB policy treats every value except off as honouring profiles, but here an unrecognised
  // value leaves the CMYK policy unset.
  if (const std::string* p = document_preference(doc, "CMYKPolicy")) {
    if (*p == "ColorPolicyOff" || *p == "CombinationOfPreserveAndSafeCmyk")
      cmyk = "IgnoreAll";
    else if (*p == "ConvertToWorkingSpace" || *p == "PreserveEmbeddedProfiles")
      cmyk = "HonorAllProfiles";
  }
  auto by_code = [](uint32_t code, const char* fallback) {
    // Codes other than 3 and 1 keep the policy found in the document, which may still be null.
    return code == 3 ? "HonorAllProfiles" : code == 1 ? "IgnoreAll" : fallback;
  };
  if (graphic.color_policies) {
    rgb = by_code((*graphic.color_policies)[1], rgb);
    cmyk = by_code((*graphic.color_policies)[3], cmyk);
  }
  return {rgb, cmyk};
}

void write_clipping_settings(IdmlXmlWriter& writer, const InddPlacedGraphic& graphic) {
  static const char* const kTypes[] = {"None", "DetectEdges", "AlphaChannel", "PhotoshopPath"};
  // A graphic without clipping data still gets an element, filled from these defaults.
  InddClippingSettings s = graphic.clipping.value_or(InddClippingSettings{0, 2, 0, 25, 0xFFFF, 2});
  // Leaving before the element is opened keeps the XML balanced, and the limit keeps the kTypes
  // lookup inside its four entries.
  if (s.clip_type > 3) return;
  writer.start_element("ClippingPathSettings");
  writer.attr("UseHighResolutionImage", bool_text(s.flags & 0x2));
  writer.attr("Threshold", std::to_string(s.threshold));
  writer.attr("Tolerance", format_number(s.tolerance));
  writer.attr("InsetFrame", format_number(s.inset_frame));
  // The signed cast makes a stored 0xFFFF come out as -1. Alpha channel clipping (type 2) carries
  // no index.
  if (s.clip_type != 2) writer.attr("Index", std::to_string(static_cast<int16_t>(s.index)));
  writer.attr("ClippingType", kTypes[s.clip_type]);
  bool invert = s.flags & 0x1, restrict = s.flags & 0x8;
  // When both flags are set or both are clear, the two attributes are written with that shared
  // value. When they differ, neither is written.
  if (invert == restrict) {
    writer.attr("InvertPath", bool_text(invert));
    writer.attr("IncludeInsideEdges", "false");
    writer.attr("RestrictToFrame", bool_text(invert));
  } else {
    writer.attr("IncludeInsideEdges", "false");
  }
  // Types 0 and 1 use no named path and get the bare prefix. For an alpha channel or Photoshop
  // path the attribute is omitted if the name isn't known.
  if (s.clip_type <= 1) {
    writer.attr("AppliedPathName", "$ID/");
  } else if (s.clip_type == 2) {
    if (graphic.clip_alpha_channel) writer.attr("AppliedPathName", *graphic.clip_alpha_channel);
  } else if (graphic.image_info && graphic.image_info->path_name) {
    writer.attr("AppliedPathName", *graphic.image_info->path_name);
  }
  writer.end_element();
}

void write_graphic_layer_option(IdmlXmlWriter& writer, const InddPlacedGraphic& graphic) {
  writer.start_element("GraphicLayerOption");
  writer.attr("UpdateLinkOption", "KeepOverrides");
  // Without layers the element is still written, just with no children.
  if (graphic.graphic_layers) {
    // The stack starts empty because the walk begins at the top layers; the recursion fills it
    // with the current chain of ancestors.
    std::vector<uint32_t> stack;
    write_graphic_layer(writer, *graphic.graphic_layers, kTopLayer, uid_ref(graphic.uid) + "GraphicLayerOption1",
                        stack);
  }
  writer.end_element();
}

// Turns a link URI into a file path, so file:C:/a%20b becomes C:\a b. Paths without a drive letter
// keep their forward slashes.
std::string file_path_of(const InddLinkResource& link) {
  std::string_view uri = link.uri;
  if (uri.starts_with("file:")) uri.remove_prefix(5);
  std::string path = percent_decode_text(uri);
  // The test runs on the decoded text, so an escaped colon is recognised as well. The cast is
  // needed because std::isalpha is undefined for negative char values.
  bool drive = path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && path[2] == '/';
  if (drive)
    for (char& c : path)
      if (c == '/') c = '\\';
  return path;
}

}  // namespace

// The result applies i first and then p, treating points as row vectors. If i moves by 5 and p
// scales by 2 and moves by 10, the combined offset is 5 * 2 + 10 = 20. Swapping the arguments
// gives a different matrix.
ItemTransform combine_transforms(const ItemTransform& p, const ItemTransform& i) {
  return {i.a * p.a + i.b * p.c,         i.a * p.b + i.b * p.d,         i.c * p.a + i.d * p.c,
          i.c * p.b + i.d * p.d,         i.tx * p.a + i.ty * p.c + p.tx, i.tx * p.b + i.ty * p.d + p.ty};
}

// Writes the layers whose parent is the given id, each with its own children nested inside. The
// list is flat, so every level scans all of it again. The stack holds the ids from the top layer
// down to the current one and is left as it was found.
void write_graphic_layer(IdmlXmlWriter& writer, const std::vector<InddGraphicLayer>& layers, uint32_t parent,
                         std::string_view self_prefix, std::vector<uint32_t>& stack) {
  for (const InddGraphicLayer& layer : layers) {
    // Ids that are negative as signed numbers are skipped, which keeps the top-layer marker from
    // being taken for a real layer.
    if (layer.parent_id != parent || static_cast<int32_t>(layer.id) < 0) continue;
    // A layer that is already its own ancestor is skipped; otherwise a loop in the parent ids
    // would recurse without end.
    if (std::find(stack.begin(), stack.end(), layer.id) != stack.end()) continue;
    stack.push_back(layer.id);
    std::string self(self_prefix);
    // Self is built from the whole chain, so layer 5 inside layer 3 gets a part for 3 followed by
    // a part for 5.
    for (uint32_t id : stack) self += "i" + hex_lower(id);
    writer.start_element("GraphicLayer");
    writer.attr("Self", self);
    writer.attr("Name", layer.name_is_id ? "$ID/" + layer.name : layer.name);
    writer.attr("OriginalVisibility", bool_text(layer.original_visible));
    writer.attr("CurrentVisibility", bool_text(layer.current_visible));
    writer.attr("SeparatorLayer", bool_text(layer.flags & 0x1));
    writer.attr("AdjustmentLayer", "false");
    writer.attr("FXLayer", bool_text(layer.flags & 0x4));
    writer.attr("Locked", bool_text(layer.flags & 0x8));
    for (const char* name : {"HasViewState", "ViewState", "HasExportState", "ExportState", "HasPrintState", "PrintState"})
      writer.attr(name, "false");
    writer.attr("Id", std::to_string(layer.id));
    write_graphic_layer(writer, layers, layer.id, self_prefix, stack);
    writer.end_element();
    // Removing the id lets the next sibling build its Self from the shared ancestors alone.
    stack.pop_back();
  }
}

// Writes one graphic element with its properties, options and link. The frame transform is used
// solely to work out EffectivePpi; the ItemTransform attributes come from the graphic's own
// transform.
void write_idml_graphic_content(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddPlacedGraphic& graphic,
                                const ItemTransform& frame_transform) {
  const InddDocument& doc = ctx.document;
  InddGraphicKind kind = graphic.kind;
  bool image = kind == InddGraphicKind::Image, pdf = kind == InddGraphicKind::Pdf;
  bool vector = pdf || kind == InddGraphicKind::Eps;
  writer.start_element(kind_element(kind));
  writer.attr("Self", uid_ref(graphic.uid));
  // The stored page number counts from zero. Widening before the addition keeps the largest 32-bit
  // value from wrapping to 0.
  if (graphic.imported_page_number) writer.attr("PageNumber", std::to_string(uint64_t{*graphic.imported_page_number} + 1));
  if (image && graphic.link && graphic.image_info) {
    const InddImageInfo& info = *graphic.image_info;
    if (info.has_color_space) {
      if (info.color_space == 1)
        writer.attr("Space", "$ID/#Links_Grayscale");
      else if (info.color_space == 4)
        writer.attr("Space", "$ID/#Links_CMYK");
      else if (info.color_space == 2)
        writer.attr("Space", info.indexed ? "$ID/#Links_Indexed RGB" : "$ID/#Links_RGB");
    }
    if (info.has_ppi) {
      double actual[] = {round_half_up(info.ppi_x), round_half_up(info.ppi_y)};
      writer.attr("ActualPpi", format_number_list(actual));
      const ItemTransform& m = graphic.transform;
      const ItemTransform& f = frame_transform;
      // This is the first row of the graphic's matrix multiplied by the frame's: where a unit step
      // along the image's x axis ends up.
      double row_x = m.a * f.a + m.b * f.c, row_y = m.a * f.b + m.b * f.d;
      // The length of that row is the horizontal scale, whatever the rotation.
      double h = std::hypot(row_x, row_y);
      if (h > 0) {
        // The absolute determinant divided by h is the scale at right angles to the x axis, so
        // skew and mirroring don't distort it.
        double v = std::fabs(row_x * (m.c * f.b + m.d * f.d) - (m.c * f.a + m.d * f.c) * row_y) / h;
        // Shrinking raises the resolution: 300 ppi placed at half size has h and v of 0.5 and
        // gives 600. A graphic collapsed to zero width or height gets no EffectivePpi.
        double effective[] = {round_half_up(actual[0] / h), round_half_up(actual[1] / v)};
        if (v > 0 && std::isfinite(effective[0]) && std::isfinite(effective[1]))
          writer.attr("EffectivePpi", format_number_list(effective));
      }
    }
  }
  if (image) writer.attr("ImageRenderingIntent", "UseColorSettings");
  if (vector) {
    writer.attr("GrayVectorPolicy", "IgnoreAll");
    auto [rgb, cmyk] = vector_policies(doc, graphic);
    if (rgb) writer.attr("RGBVectorPolicy", rgb);
    if (cmyk) writer.attr("CMYKVectorPolicy", cmyk);
  }
  if (kind == InddGraphicKind::Svg) writer.attr("UseSVGAs", "EmbedCode");
  writer.attr("LocalDisplaySetting", "Default");
  if (graphic.link && graphic.link->resource_format) writer.attr("ImageTypeName", "$ID/" + *graphic.link->resource_format);
  if (graphic.object_style_uid)
    if (auto ref = object_style_ref(ctx, *graphic.object_style_uid)) writer.attr("AppliedObjectStyle", *ref);
  write_item_transform_attrs(ctx, writer, graphic.transform, graphic.settings);
  write_item_common_attrs(ctx, writer, graphic.settings, 2);
  if (image) {
    // For images the mapped attributes are limited to the fill colour key, and the gradient
    // attributes below to those for fills.
    static constexpr uint32_t kFill[] = {kFillColorKey};
    for (const auto& [name, value] : collect_mapped_attrs_in(ctx, graphic.attributes, kGraphicAttrKeys, kFill))
      writer.attr(name, value);
    for (const auto& [name, value] : gradient_geometry_attrs(graphic.attributes))
      if (name.starts_with("GradientFill")) writer.attr(name, value);
  }
  if (ctx.major() >= 21 && kind != InddGraphicKind::Eps && kind != InddGraphicKind::ImportedPage) {
    writer.attr("FlexItemWidthMode", "FlexFixed");
    writer.attr("FlexItemHeightMode", "FlexFixed");
  }
  // This depends on the document's own version, from 21.2 onwards, rather than on ctx.major() as
  // above.
  if (kind == InddGraphicKind::Svg && (doc.major_version > 21 || (doc.major_version == 21 && doc.minor_version >= 2)))
    writer.attr("IsMathMLObject", "false");

  // The start tag's attributes are complete at this point; what follows are child elements.
  writer.start_element("Properties");
  if (image) {
    uint32_t profile = graphic.profile.value_or(0);
    // A missing profile counts as 0 and is written as None. Codes other than 0, 1 and 3 produce no
    // Profile element.
    const char* text = profile == 0 ? "$ID/None" : profile == 1 ? "$ID/Use Document Default" : profile == 3 ? "$ID/Embedded" : nullptr;
    if (text) {
      writer.start_element("Profile");
      writer.attr("type", "string");
      writer.content_text(text);
      writer.end_element();
    }
  }
  if (graphic.contents) {
    writer.start_element("Contents");
    writer.cdata(base64_encode_lines(*graphic.contents));
    writer.end_element();
  }
  if (!graphic.clipping_path.empty()) write_path_geometry(writer, "ClippingPathGeometry", graphic.clipping_path);
  write_bounds_element(writer, "GraphicBounds", graphic.graphic_bounds);
  writer.end_element();

  if (kind != InddGraphicKind::Svg) write_clipping_settings(writer, graphic);
  if (image) {
    writer.start_element("ImageIOPreference");
    // Without stored import preferences the clipping path option defaults to true.
    writer.attr("ApplyPhotoshopClippingPath", bool_text(!graphic.io_preference || graphic.io_preference->apply_photoshop_clipping_path));
    writer.attr("AllowAutoEmbedding", "true");
    if (graphic.io_preference)
      writer.attr("AlphaChannelName", graphic.io_preference->name_is_id ? "$ID/" + graphic.io_preference->alpha_channel_name
                                                                        : graphic.io_preference->alpha_channel_name);
    else
      writer.attr("AlphaChannelName", "$ID/");
    writer.end_element();
    // Images need both the layers and the flag, whereas a PDF gets this element in any case.
    if (graphic.graphic_layers && graphic.layers_flag) write_graphic_layer_option(writer, graphic);
    if (graphic.layer_comp) {
      writer.start_element("LayerCompOption");
      // The signed cast writes 0xFFFFFFFF as -1.
      writer.attr("AppliedLayerComp", std::to_string(static_cast<int32_t>(*graphic.layer_comp)));
      writer.end_element();
    }
  } else if (pdf) {
    write_graphic_layer_option(writer, graphic);
  }
  write_text_wrap_preference(writer, graphic.text_wrap ? &*graphic.text_wrap : nullptr,
                             text_wrap_contour_input(ctx, graphic));
  if (graphic.link) write_idml_link(ctx, writer, *graphic.link);
  if (pdf) {
    static constexpr CodeName kCrops[] = {{0, "CropContentVisibleLayers"}, {2, "CropArt"}, {3, "CropPDF"},
                                          {4, "CropTrim"}, {6, "CropMedia"}, {7, "CropContentAllLayers"}};
    writer.start_element("PDFAttribute");
    const auto& attrs = graphic.pdf_attributes;
    writer.attr("PageNumber", attrs ? std::to_string(attrs->page_number) : "1");
    // A PDF without stored attributes uses crop code 0, CropContentVisibleLayers. The attribute is
    // omitted when the lookup finds no name.
    if (const char* crop = table_name(kCrops, attrs ? attrs->crop : 0)) writer.attr("PDFCrop", crop);
    uint8_t background = attrs ? attrs->transparent_background : 1;
    // The default of 1 gives true; stored values above 1 are not treated as a boolean and leave
    // the attribute out.
    if (background <= 1) writer.attr("TransparentBackground", bool_text(background));
    writer.end_element();
  }
  writer.end_element();
}

// Writes a Sound or Movie element with its playback attributes, then its properties, transparency,
// text wrap, poster and link. The parent transform is passed on for the poster and does not alter
// the ItemTransform written here.
void write_idml_media(IdmlWriteContext& ctx, IdmlXmlWriter& writer, const InddMediaItem& media,
                      const ItemTransform& parent_transform) {
  const InddPlaybackSettings& play = media.playback;
  // From DOM version 18 on, ShowControls, ControllerSkin and ShowController are left out of
  // movies.
  bool modern = ctx.dom_pair().first >= 18;
  writer.start_element(media.is_sound ? "Sound" : "Movie");
  writer.attr("Self", uid_ref(media.uid));
  if (play.name) writer.attr("Name", *play.name);
  writer.attr("Description", play.description);
  // Stays empty without a link, and then no FilePath is written.
  std::optional<std::string> path;
  if (media.link) path = file_path_of(*media.link);
  if (media.is_sound) {
    writer.attr("PlayOnPageTurn", bool_text(play.play_on_page_turn));
    writer.attr("DoNotPrintPoster", "false");
    writer.attr("EmbedInPDF", bool_text(play.embed_in_pdf));
    if (path) writer.attr("FilePath", *path);
    writer.attr("StopOnPageTurn", bool_text(play.stop_on_page_turn));
    writer.attr("SoundLoop", bool_text(play.repeat));
  } else {
    writer.attr("FloatingWindowPosition", "Center");
    writer.attr("FloatingWindowSize", "Full");
    writer.attr("PlayOnPageTurn", bool_text(play.play_on_page_turn));
    if (!modern) writer.attr("ShowControls", "false");
    writer.attr("FloatingWindow", "false");
    writer.attr("EmbedInPDF", bool_text(play.embed_in_pdf));
    // The one repeat setting drives both PlayMode and MovieLoop, so the two always agree.
    writer.attr("PlayMode", play.repeat ? "RepeatPlay" : "Once");
    writer.attr("CustomPoster", bool_text(play.custom_poster));
    if (path) writer.attr("FilePath", *path);
    if (!modern) {
      writer.attr("ControllerSkin", play.controller_skin);
      writer.attr("ShowController", bool_text(play.show_controller));
    }
    writer.attr("MovieLoop", bool_text(play.repeat));
  }
  writer.attr("ItemTransform", transform_text(media.transform));
  // The media's own name stands in for the settings' one; without it no Name remains.
  InddItemSettings settings = media.settings;
  settings.name = play.name;
  settings.name_is_builtin = false;
  write_item_common_attrs(ctx, writer, settings, 2, play.name.has_value());
  writer.attr("LocalDisplaySetting", "Default");
  ItemStyle style = item_style(ctx, media.object_style_uid);
  if (media.object_style_uid)
    if (auto ref = object_style_ref(ctx, *media.object_style_uid)) writer.attr("AppliedObjectStyle", *ref);

  writer.start_element("Properties");
  if (!media.path.empty()) write_path_geometry(writer, "PathGeometry", media.path);
  write_bounds_element(writer, "GraphicBounds", media.graphic_bounds);
  write_item_label(writer, media.labels);
  writer.end_element();
  // The inner call writes the transparency elements first, and its findings are then reported
  // under the media's uid. An unresolved object style contributes no attributes.
  warn_transparency_findings(
      ctx, "media " + std::to_string(media.uid),
      write_transparency_elements(ctx, writer, media.attributes,
                                  style.resolved ? &style.resolved->transparency_attrs : nullptr, uid_ref(media.uid)));
  // The wrap contour is taken from the poster, so without one there is none to pass.
  write_text_wrap_preference(writer, media.text_wrap ? &*media.text_wrap : nullptr,
                             media.poster ? text_wrap_contour_input(ctx, *media.poster) : std::nullopt);
  // The media's transform is applied before the parent's, so the poster's EffectivePpi takes both
  // scales into account. With each at 0.5, a 100 ppi poster that is not scaled itself comes out at
  // 400.
  if (media.poster) write_idml_graphic_content(ctx, writer, *media.poster, combine_transforms(parent_transform, media.transform));
  if (media.link) write_idml_link(ctx, writer, *media.link);
  writer.end_element();
}

}  // namespace indd
