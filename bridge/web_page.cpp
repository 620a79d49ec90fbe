#include "bridge/web_page.h"

#include "bridge/routes.h"
#include "bridge/web_files.h"

bool WebPageReply(const std::string& path, RouteReply* r) {
    for (size_t i = 0; i < kWebFileCount; ++i) {
        const WebFile& f = kWebFiles[i];
        if (path != f.route) continue;
        if (!r) return true;
        r->status = 200;
        r->contentType = std::string(f.type) + "; charset=utf-8";  // all of them are UTF-8 text
        r->body.assign(reinterpret_cast<const char*>(f.data), f.size);
        // Checked again on every load, so a new bridge's page is taken at once.
        r->headers.emplace_back("Cache-Control", "no-cache");
        r->headers.emplace_back("X-Content-Type-Options", "nosniff");
        if (std::string(f.type) == "text/html") {
            // Nothing but the bridge's own files; no page may frame it (no clickjacking of
            // the camera's buttons).
            r->headers.emplace_back("Content-Security-Policy",
                                    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                                    "media-src 'self'; connect-src 'self'; form-action 'none'; base-uri 'none'; "
                                    "frame-ancestors 'none'");
            r->headers.emplace_back("Referrer-Policy", "no-referrer");
        }
        return true;
    }
    return false;
}
