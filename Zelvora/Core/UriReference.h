// Resolving a URI reference against the base URI it appears under (RFC 3986,
// section 5.2: the strict parser, remove_dot_segments, merge), as an HLS
// playlist's relative addresses are resolved against the playlist's own URL.
#pragma once

#include <string>
#include <string_view>

// The target URI of reference under base. False when base is no absolute
// URI (it has no scheme). The fragment of the result is kept.
bool ResolveUriReference(std::string_view base, std::string_view reference, std::string* target);

// RFC 3986 5.2.4: the path with its "." and ".." segments taken out.
std::string RemoveDotSegments(std::string_view path);

// The scheme of uri in lower case ("http", "https", ...), "" when it has none.
std::string UriScheme(std::string_view uri);
