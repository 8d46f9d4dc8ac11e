#pragma once
// A room window's inner size and the least it may be made, in logical
// pixels: the program opens every room at this size, and the room browser's
// own tools use it too.

namespace murk::shell {

inline constexpr int kRoomWidth = 1360, kRoomHeight = 860;
inline constexpr int kRoomMinWidth = 900, kRoomMinHeight = 620;

} // namespace murk::shell
