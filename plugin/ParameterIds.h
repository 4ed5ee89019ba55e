#pragma once
// Parameter IDs: the names hosts store in projects and automation lanes.
// Changing one breaks every saved session, so they are fixed here once.

namespace vq6::ids
{
inline constexpr const char* rate = "rate";
inline constexpr const char* wave = "wave";
inline constexpr const char* depth = "depth";
inline constexpr const char* footswitch = "footswitch";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* bufferedBypass = "bufferedBypass";
inline constexpr const char* calibrationSource = "calibrationSource";
inline constexpr const char* calibrationLevel = "calibrationLevel";

/** The parameter tree's type, also the root tag of the saved state. */
inline constexpr const char* treeType = "PARAMETERS";
} // namespace vq6::ids
