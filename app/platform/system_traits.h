#pragma once

// What differs between the systems as a fixed fact, for the portable code to ask.
namespace trillmate {

#ifdef _WIN32
// Paths are UTF-16 there: no byte of a name is ever escaped in a log.
inline constexpr bool namesAreBytes = false;
// A lock's file that a handle holds open cannot be removed, and process numbers are dealt
// out again after a restart.
inline constexpr bool heldLocksResistRemoval = true;
// The cipher option that asks for TLS of any kind, for a session whose certificate is not
// checked: Schannel names no list like OpenSSL's, but a protocol.
inline constexpr const char* anyTlsCipher = "TLSv1.2";
#else
inline constexpr bool namesAreBytes = true;
inline constexpr bool heldLocksResistRemoval = false;
inline constexpr const char* anyTlsCipher = "DEFAULT";
#endif

} // namespace trillmate
