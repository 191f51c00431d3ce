#pragma once

#include <string>

namespace mirun {

// Field Index (1 to 30) of S split at ":", after dropping one leading ":". A field that S does
// not reach, or an Index not below the length of S in characters, gives one blank; an empty
// piece gives the empty text; Index 0 gives the empty text. The version comparison of the
// auto-update reads the parts of "4:68:5:30" this way.
std::string GetColonField(const std::string& S, int Index);

// S with "0" put in front until it is at least Width characters (not bytes) long.
std::string PadLeftZero(const std::string& S, int Width);

}  // namespace mirun
