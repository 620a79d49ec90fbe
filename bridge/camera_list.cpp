/*
 * Turns the bridge's camera items into named entries. CameraFileRead yields a file's trimmed,
 * non-comment lines as items; CameraListParse splits each item into name and address, derives a
 * name where none is given, and checks it with CameraNameValid and against earlier names. The file
 * is read first, when there is one, then parsed.
 */
#include "bridge/camera_list.h"

#include <cstdio>
#include <set>

#include "state/page_address_fields.h"

namespace {

// Returns empty for an all-blank text; a CRLF line loses its '\r' here.
std::string Trim(const std::string& text) {
    size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

// The webcamID's value up to the next '&', or empty.
std::string WebcamIdName(const std::string& address) {
    size_t at = address.find("webcamID=");
    if (at == std::string::npos) return "";
    at += 9;
    size_t end = address.find('&', at);
    return address.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

bool CameraNameValid(const std::string& name) {
    if (name.empty() || name.size() > kCameraNameLimit || name == "." || name == "..") return false;
    // As unsigned bytes, values above 127 fall outside every range, so any non-ASCII byte fails.
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool CameraListParse(const std::vector<std::string>& items, std::vector<CameraEntry>* cameras, std::string* error) {
    // On failure, the entries parsed before the failing item stay in *cameras.
    cameras->clear();
    if (items.size() > kCameraListLimit) {
        *error = "more than " + std::to_string(kCameraListLimit) + " cameras";
        return false;
    }
    std::set<std::string> seen;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        const std::string which = "camera " + std::to_string(i + 1);
        CameraEntry entry;
        bool named = false;
        if (item.rfind("http://", 0) == 0) {
            entry.address = item;
        } else {
            size_t eq = item.find('=');
            if (eq == std::string::npos || item.compare(eq + 1, 7, "http://") != 0) {
                *error = which + ": not a page address (http://...) nor NAME=http://...";
                return false;
            }
            entry.name = item.substr(0, eq);
            entry.address = item.substr(eq + 1);
            named = true;
        }
        if (entry.address.size() > kPageAddressLimit) {
            *error = which + ": the page address is longer than " + std::to_string(kPageAddressLimit) + " bytes";
            return false;
        }
        if (!named) entry.name = WebcamIdName(entry.address);
        // Derived names are checked like given ones: "cam2" made for the second item collides with
        // a later item named "cam2".
        if (!named && entry.name.empty()) entry.name = "cam" + std::to_string(i + 1);
        if (!CameraNameValid(entry.name)) {
            *error = which + ": the name must be 1 to 64 of A-Z a-z 0-9 . _ - (give one as NAME=ADDRESS)";
            return false;
        }
        if (!seen.insert(entry.name).second) {
            *error = which + ": the name " + entry.name + " is taken by an earlier camera";
            return false;
        }
        cameras->push_back(std::move(entry));
    }
    return true;
}

bool CameraFileRead(const std::string& path, std::vector<std::string>* items, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot read the cameras file " + path;
        return false;
    }
    // One byte beyond the limit is asked for, so filling it proves the file too large.
    std::string text(kCameraFileLimit + 1, '\0');
    size_t n = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    if (n > kCameraFileLimit) {
        *error = "the cameras file " + path + " is larger than 64 KB";
        return false;
    }
    text.resize(n);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        // The '#' test follows trimming, so indented comments are skipped too; items are appended
        // to what *items already held.
        if (!line.empty() && line[0] != '#') items->push_back(line);
        start = end + 1;
    }
    return true;
}
