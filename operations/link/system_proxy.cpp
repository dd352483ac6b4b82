// The reading of Windows' proxy settings (see system_proxy.h).
#include "operations/link/system_proxy.h"

#include <vector>

#include "xlsx/ascii.h"

namespace excel_handler::link {

namespace {

std::vector<std::string> entries(std::string_view list) {
    std::vector<std::string> out;
    std::string current;
    for (char c : list) {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Empty pieces are skipped, so "; " between two entries acts as one separator. The
            // clear() after the move is needed because a moved-from string has no guaranteed
            // content.
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// "*" matches any text (also none); everything else one character of the same letter, either case.
bool matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && xlsx::ascii_lower(pattern[p]) == xlsx::ascii_lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest "*" takes one more character and matching restarts behind
            // it. For "*.intra" against "a.b.intra" the first dot fails at "b", and the retry
            // succeeds from the second dot.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

// `scheme` must come in lower case, since only the entry's name is lowered. The "http=" value is
// held back until the list ends, because an "https=" entry may still follow:
// "http=p:80;https=q:81" gives q:81 for https.
std::string proxy_for_scheme(std::string_view list, std::string_view scheme) {
    std::string fallback;
    for (const std::string& entry : entries(list)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) return entry;  // one proxy for every scheme
        const std::string name = xlsx::lower_ascii(entry.substr(0, eq));
        if (name == scheme) return entry.substr(eq + 1);
        if (name == "http") fallback = entry.substr(eq + 1);
    }
    return scheme == "https" ? fallback : std::string();
}

bool bypassed(std::string_view host, std::string_view bypass_list) {
    const std::string h = xlsx::lower_ascii(std::string(host));
    for (const std::string& entry : entries(bypass_list)) {
        if (xlsx::lower_ascii(entry) == "<local>") {
            // The colon test keeps IPv6 addresses such as ::1, which have no dot either, from
            // counting as local names.
            if (h.find('.') == std::string::npos && h.find(':') == std::string::npos) return true;
            continue;
        }
        // An entry may carry a scheme ("http://*.intra") or a port; the host is what counts.
        std::string_view pattern = entry;
        if (const std::size_t s = pattern.find("://"); s != std::string_view::npos) pattern.remove_prefix(s + 3);
        // The pattern has to cover the whole host: "shop" does not match shop.intra, but "shop*"
        // does.
        if (matches(pattern, h)) return true;
    }
    return false;
}

}  // namespace excel_handler::link
