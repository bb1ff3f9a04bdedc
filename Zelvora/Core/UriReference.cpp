/*
 * Splits URI text into components, combines a reference with its base and puts the result back
 * together as a string. Split does the parsing for both ResolveUriReference and UriScheme, and its
 * parts are views into the caller's text, which must outlive them. Whether a component is absent
 * or merely empty is carried through to the output, where it decides if a delimiter is written.
 * Nothing is percent-decoded or checked for validity beyond the scheme's characters.
 */
#include "Zelvora/Core/UriReference.h"

#include <cctype>
#include <optional>

namespace {

// The five components of RFC 3986 appendix B; an absent one is nullopt
// (distinct from an empty one: "http://h?" has an empty query).
struct UriParts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

bool IsSchemeChar(char c, bool first) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
    return !first &&
           (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// Takes components off the text in a fixed order, each step working on what the last one left.
// Every input yields a result: text with no delimiters ends up wholly in path.
UriParts Split(std::string_view uri) {
    UriParts parts;
    // scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ':',
    // which must come before any '/', '?' or '#'.
    size_t colon = uri.find(':');
    // The delimiter test keeps a colon further on from being read as a scheme's end: in "a/b:c"
    // the slash comes first, so the whole text is path.
    if (colon != std::string_view::npos && colon > 0 && uri.find_first_of("/?#") > colon) {
        bool valid = true;
        for (size_t i = 0; i < colon; ++i) valid = valid && IsSchemeChar(uri[i], i == 0);
        if (valid) {
            parts.scheme = uri.substr(0, colon);
            uri.remove_prefix(colon + 1);
        }
    }
    if (uri.substr(0, 2) == "//") {
        uri.remove_prefix(2);
        size_t end = uri.find_first_of("/?#");
        parts.authority = uri.substr(0, end);
        // substr accepts npos as "to the end", but remove_prefix does not, so a missing delimiter
        // is turned into the full size.
        uri.remove_prefix(end == std::string_view::npos ? uri.size() : end);
    }
    // The fragment has to go before the query, since a '?' after the '#' belongs to the fragment:
    // "p#a?b" has no query.
    size_t hash = uri.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = uri.substr(hash + 1);
        uri = uri.substr(0, hash);
    }
    size_t question = uri.find('?');
    if (question != std::string_view::npos) {
        parts.query = uri.substr(question + 1);
        uri = uri.substr(0, question);
    }
    parts.path = uri;
    return parts;
}

// RFC 3986 5.2.3.
std::string Merge(const UriParts& base, std::string_view reference) {
    if (base.authority && base.path.empty()) return "/" + std::string(reference);
    size_t slash = base.path.rfind('/');
    if (slash == std::string_view::npos) return std::string(reference);
    // Replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c".
    return std::string(base.path.substr(0, slash + 1)) + std::string(reference);
}

}  // namespace

// Each pass either drops a dot segment or moves one segment to output, so input shrinks until the
// loop ends. For "/a/b/../c", output grows to "/a/b", the ".." cuts it back to "/a", and "/c" is
// then appended, giving "/a/c".
std::string RemoveDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            // Removes two characters of the three, keeping the second slash as the start of the
            // next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            size_t last = output.rfind('/');
            // With no slash left in output everything is erased, so surplus ".." segments stop at
            // the root: "/../x" gives "/x".
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search skips a leading slash; otherwise it would find that same slash, move
            // nothing and loop forever.
            size_t start = input.front() == '/' ? 1 : 0;
            size_t next = input.find('/', start);
            if (next == std::string_view::npos) next = input.size();
            output.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return output;
}

bool ResolveUriReference(std::string_view baseText, std::string_view referenceText,
                         std::string* target) {
    UriParts base = Split(baseText);
    if (!base.scheme) return false;
    UriParts reference = Split(referenceText);
    std::string scheme, authority, path;
    std::optional<std::string_view> query;
    bool hasAuthority = false;
    if (reference.scheme) {
        scheme = std::string(*reference.scheme);
        hasAuthority = reference.authority.has_value();
        if (hasAuthority) authority = std::string(*reference.authority);
        path = RemoveDotSegments(reference.path);
        query = reference.query;
    } else {
        scheme = std::string(*base.scheme);
        if (reference.authority) {
            hasAuthority = true;
            authority = std::string(*reference.authority);
            path = RemoveDotSegments(reference.path);
            query = reference.query;
        } else {
            hasAuthority = base.authority.has_value();
            if (hasAuthority) authority = std::string(*base.authority);
            if (reference.path.empty()) {
                path = std::string(base.path);
                // A reference such as "#top" keeps the base's query, while "?" replaces it with an
                // empty one, because the test is for presence and not for content.
                query = reference.query ? reference.query : base.query;
            } else {
                path = reference.path.front() == '/'
                           ? RemoveDotSegments(reference.path)
                           : RemoveDotSegments(Merge(base, reference.path));
                query = reference.query;
            }
        }
    }
    // Built apart from target, which is written only on success.
    std::string out = scheme + ":";
    if (hasAuthority) out += "//" + authority;
    out += path;
    if (query) out += "?" + std::string(*query);
    if (reference.fragment) out += "#" + std::string(*reference.fragment);
    *target = std::move(out);
    return true;
}

std::string UriScheme(std::string_view uri) {
    UriParts parts = Split(uri);
    if (!parts.scheme) return "";
    std::string scheme(*parts.scheme);
    // The cast is needed because tolower is undefined for negative char values.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}
