// The file-name extensions the graph's splitter reads (lower case, with
// their dot), as the media-type registry of the original platform lists
// them for its file sources.
#pragma once

#include <string>
#include <vector>

const std::vector<std::string>& SplitterExtensions();
