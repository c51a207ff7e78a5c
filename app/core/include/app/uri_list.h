// Dropped files arrive as a text/uri-list: one URI a line, "#" lines are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The local paths of the list's file: URIs (host empty or "localhost"), percent-decoded;
// other URIs and malformed ones are skipped.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace app
