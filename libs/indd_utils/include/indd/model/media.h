// Sounds and movies placed in a frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "indd/model/item.h"
#include "indd/object.h"

namespace indd {

class ReaderContext;

// The media item `uid` is, or nullopt when its class is not one of a sound or a movie.
std::expected<std::optional<InddMediaItem>, InddError> read_indd_media_item(ReaderContext& context, uint32_t uid);
// Chunk 81924: flags, then strings unless the record continues in a layout not known.
Read<InddPlaybackSettings> read_indd_playback_settings(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes);

}  // namespace indd
