#pragma once

namespace trillmate {

// Which system's paths the rules treat as local. The rules take it as a value, so that each
// system's rows of their tables run anywhere.
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle hostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle hostPathStyle = PathStyle::Posix;
#endif

} // namespace trillmate
