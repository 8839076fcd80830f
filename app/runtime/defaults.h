#pragma once

// The program's defaults, typed, in one place: the settings file's keys, the structs that
// hold their values and the saved session take them from here. The window's stored
// description starts its sliders at the same positions.
namespace trillmate::defaults {

inline constexpr const char* host = "localhost";
inline constexpr int port = 3306;
inline constexpr const char* database = "orn";
inline constexpr const char* user = "root";
inline constexpr int readTimeoutSeconds = 30;
inline constexpr int writeTimeoutSeconds = 30;
inline constexpr const char* tls = "preferred";
inline constexpr bool resume = false;
inline constexpr int durationBouts = 2000; // a bird's newest bouts in the durations view
// How the durations view draws the next update's bouts.
inline constexpr int previewMaxKhz = 12;
inline constexpr int previewWindow = 512; // samples, Hann
inline constexpr int previewHop = 128;
inline constexpr int previewFloorDb = -80;
// The guard against the box's own playback re-recorded: on, the score over which a bout is a
// re-recording (measured on synthetic songs), and how far back the placed bouts go.
inline constexpr bool echoGuard = true;
inline constexpr double echoThreshold = 0.4;
inline constexpr int echoWindowHours = 24;
inline constexpr const char* species = "Taeniopygia guttata"; // the zebra finch

inline constexpr int minDuration = 500; // ms
inline constexpr int maxDuration = 4000;
inline constexpr int intervalMinutes = 30;
// What the sliders can be set to; a saved session outside is brought back within.
inline constexpr int durationMinimum = 0;
inline constexpr int durationMaximum = 5000;
inline constexpr int intervalMinimum = 5;
inline constexpr int intervalMaximum = 200;

} // namespace trillmate::defaults
