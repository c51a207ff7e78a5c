/*
 * Writes animation data as IDML: one function emits the AnimationSetting element of a single item,
 * the other the TimingSetting tree that says which items play on which trigger. Both push nested
 * elements into the IdmlXmlWriter in document order, so an element's attributes are written before
 * its children. Several numbers and codes are checked against a range or a known set first, and
 * one that fails costs its own attribute and a ctx.warn call, not the whole element. Timing
 * targets are kept only when their uid is in ctx.timed_item_uids(), so the animated items have to
 * be recorded there before write_timing_setting runs.
 */
#include "indd/idml/animation.h"

#include <cmath>

#include "indd/error.h"
#include "indd/idml/attrs.h"
#include "indd/idml/format.h"
#include "indd/idml/item_common.h"

namespace indd {
namespace {

std::string point_text(double x, double y) { return format_number(x) + " " + format_number(y); }

// Both direction handles get the anchor's own text. A handle lying on its anchor has no length, so
// the path runs through the points in straight segments.
void write_path_point(IdmlXmlWriter& writer, const char* element, double x, double y) {
  std::string text = point_text(x, y);
  writer.start_element(element);
  writer.attr("Anchor", text);
  writer.attr("LeftDirection", text);
  writer.attr("RightDirection", text);
  writer.end_element();
}

}  // namespace

void write_animation_setting(IdmlWriteContext& ctx, IdmlXmlWriter& writer, uint32_t item_uid,
                             const InddAnimation& animation) {
  std::string owner = "item " + std::to_string(item_uid);
  writer.start_element("AnimationSetting");
  // Rounds to five decimal places before formatting, so 0.1234567 becomes 0.12346.
  auto five_places = [](double v) { return format_number(std::round(v * 1e5) / 1e5); };
  writer.attr("TransformOffsets",
              five_places(animation.transform_offsets.first) + " " + five_places(animation.transform_offsets.second));
  // Both ends of the range are accepted. A NaN fails the first comparison and so ends in the
  // warning branch, not in the XML.
  if (animation.duration >= 0.125 && animation.duration <= 60)
    writer.attr("Duration", format_number(animation.duration));
  else
    ctx.warn(owner + ": animation Duration " + format_number(animation.duration) + " left out");
  if (animation.design_option == 0 || animation.design_option == 2)
    writer.attr("DesignOption", animation.design_option == 0 ? "FromCurrentAppearance" : "ToCurrentLocation");
  else
    ctx.warn(owner + ": animation design option " + std::to_string(animation.design_option) + " is not known; left out");
  if (animation.ease_type == 0 || animation.ease_type == 4)
    writer.attr("EaseType", animation.ease_type == 0 ? "NoEase" : "CustomEase");
  else
    ctx.warn(owner + ": animation ease code " + std::to_string(animation.ease_type) + " is not known; left out");
  if (animation.plays >= 1 && animation.plays <= 100)
    writer.attr("Plays", std::to_string(animation.plays));
  else
    ctx.warn(owner + ": animation Plays " + std::to_string(animation.plays) + " left out");
  for (const char* name : {"PlaysLoop", "InitiallyHidden", "HiddenAfter"}) writer.attr(name, "false");
  writer.attr("HasCustomSettings", animation.has_custom_settings ? "true" : "false");

  writer.start_element("Properties");
  // A preset uid of 0 means that no preset is set, and the Preset element is then omitted.
  if (animation.preset_uid != 0) {
    writer.start_element("Preset");
    writer.attr("type", "object");
    writer.content_text(uid_ref(animation.preset_uid));
    writer.end_element();
  }
  // Key frames take precedence: motion_path_points is looked at only when there are none, so at
  // most one of MotionPath and MotionPathPoints is written.
  if (!animation.key_frames.empty()) {
    writer.start_element("MotionPath");
    for (const auto& [frame, x, y] : animation.key_frames) {
      writer.start_element("AnimationDataPathKeyFrameType");
      // The cast cuts off any fraction instead of rounding, so a frame of 12.9 would be written as
      // 12.
      writer.attr("KeyFrame", std::to_string(static_cast<int32_t>(frame)));
      write_path_point(writer, "PathPoint", x, y);
      writer.end_element();
    }
    writer.end_element();
  } else if (!animation.motion_path_points.empty()) {
    writer.start_element("MotionPathPoints");
    writer.attr("PathOpen", "true");
    writer.start_element("PathPointArray");
    for (const auto& [x, y] : animation.motion_path_points) write_path_point(writer, "PathPointType", x, y);
    writer.end_element();
    writer.end_element();
  }
  static constexpr std::pair<std::string_view, const char*> kArrays[] = {
      {"Alpha_Amount", "OpacityArray"}, {"Rotation_Z", "RotationArray"}, {"Scale_X", "ScaleXArray"},
      {"Scale_Y", "ScaleYArray"}};
  // The outer loop runs over kArrays, so the output order is opacity, rotation, scale X, scale Y
  // whatever the order in animation.properties. Properties with other names are passed over.
  for (const auto& [model_name, element] : kArrays)
    for (const auto& [name, values] : animation.properties) {
      // Empty entries are skipped before the break below, so a later entry of the same name that
      // has values can still supply the element. The first such entry wins.
      if (name != model_name || values.empty()) continue;
      writer.start_element(element);
      for (const auto& [frame, value] : values) {
        writer.start_element("AnimationDataKeyFrameType");
        writer.attr("KeyFrame", std::to_string(static_cast<int32_t>(frame)));
        writer.attr("Value", format_number(value));
        writer.end_element();
      }
      writer.end_element();
      break;
    }
  writer.end_element();
  writer.end_element();
}

// Works in two passes: the first filters the targets into kept, the second writes the tree from
// it. Filtering first lets empty groups, empty lists and the whole element be left out before
// anything has been started in the writer.
void write_timing_setting(IdmlWriteContext& ctx, IdmlXmlWriter& writer, std::string_view self_prefix,
                          const std::vector<InddTimingList>& timing) {
  const auto& written = ctx.timed_item_uids();
  // The targets kept, by list and group index; dropped ones are reported once.
  std::vector<std::vector<std::vector<const InddTimingTarget*>>> kept(timing.size());
  bool any = false;
  for (size_t l = 0; l < timing.size(); ++l) {
    // kept has the same shape as timing, so l and g index both. Its pointers refer into timing,
    // which must stay unchanged until the second pass is done.
    kept[l].resize(timing[l].groups.size());
    for (size_t g = 0; g < timing[l].groups.size(); ++g)
      for (const InddTimingTarget& target : timing[l].groups[g].targets) {
        if (written.contains(target.target_uid)) {
          kept[l][g].push_back(&target);
          any = true;
        } else {
          ctx.warn("timing target " + std::to_string(target.target_uid) + " of \"" + std::string(self_prefix) +
                   "\" is not written; left out");
        }
      }
  }
  if (!any) return;
  static constexpr CodeName kTriggers[] = {{1, "OnPageLoad"}, {5, "OnClick"}, {6, "OnRelease"}, {7, "OnRollover"}};
  writer.start_element("TimingSetting");
  for (size_t l = 0; l < timing.size(); ++l) {
    bool list_kept = false;
    for (const auto& group : kept[l]) list_kept = list_kept || !group.empty();
    if (!list_kept) continue;
    // The number in Self is the index in the source, not a count of the lists written. If list 0
    // is dropped, the first list written still ends in TimingList1; groups are numbered in the
    // same way.
    std::string list_self = std::string(self_prefix) + "TimingSetting1TimingList" + std::to_string(l);
    writer.start_element("TimingList");
    writer.attr("Self", list_self);
    // An unknown trigger code costs just this attribute. The list and its groups are still
    // written.
    if (const char* trigger = table_name(kTriggers, timing[l].trigger_event))
      writer.attr("TriggerEvent", trigger);
    else
      ctx.warn(std::string(self_prefix) + ": trigger code " + std::to_string(timing[l].trigger_event) +
               " is not known; TriggerEvent left out");
    for (size_t g = 0; g < kept[l].size(); ++g) {
      if (kept[l][g].empty()) continue;
      const InddTimingGroup& group = timing[l].groups[g];
      std::string group_self = list_self + "TimingGroup" + std::to_string(g);
      writer.start_element("TimingGroup");
      writer.attr("Self", group_self);
      if (group.plays >= 1 && group.plays <= 100)
        writer.attr("Plays", std::to_string(group.plays));
      else
        ctx.warn(group_self + ": Plays " + std::to_string(group.plays) + " left out");
      writer.attr("PlaysLoop", "false");
      for (size_t t = 0; t < kept[l][g].size(); ++t) {
        const InddTimingTarget& target = *kept[l][g][t];
        std::string target_self = group_self + "i" + hex_lower(target.target_uid);
        writer.start_element("TimingTarget");
        writer.attr("Self", target_self);
        writer.attr("DynamicTarget", uid_ref(target.target_uid));
        if (target.delay_seconds >= 0 && target.delay_seconds <= 60)
          writer.attr("DelaySeconds", format_number(target.delay_seconds));
        else
          ctx.warn(target_self + ": DelaySeconds " + format_number(target.delay_seconds) + " left out");
        writer.attr("ReverseAnimation", "false");
        writer.attr("TargetRole", std::to_string(target.target_role));
        writer.attr("TargetAction", std::to_string(target.target_action));
        // Placement counts the kept targets, so it has no gaps: when the middle one of three
        // targets is dropped, the others get 0 and 1.
        writer.attr("Placement", std::to_string(t));
        writer.end_element();
      }
      writer.end_element();
    }
    writer.end_element();
  }
  writer.end_element();
}

}  // namespace indd
