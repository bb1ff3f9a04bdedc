// The fixed words every surface of libzelvora shares: the URL scheme of a
// playlist, and the reason words of the part-location questions (the moment
// at which a host is asked for a part's location).
#pragma once

// URLs of playlists: this scheme, then the playlist's path.
inline constexpr char16_t kZelvoraScheme[] = u"plist://";

inline constexpr char kReasonOpen[] = "OPEN";  ///< part 0, while the playlist opens
inline constexpr char kReasonNext[] = "NEXT";  ///< the next part, before it is opened ahead
inline constexpr char kReasonGap[] = "GAP";    ///< the current part, after a long pause
inline constexpr char kReasonSeek[] = "SEEK";  ///< before the stream is repositioned
inline constexpr char kReasonReconnect[] = "RECONNECT";  ///< the current part's transfer broke off
inline constexpr char kReasonError[] = "ERROR";          ///< the current part cannot go on
