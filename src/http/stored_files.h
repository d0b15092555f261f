#pragma once
// How files that users stored (uploaded documents and pictures) are delivered. The front end
// runs in the service's own origin and keeps the user's token there, so a stored file that a
// browser would run as a page (an SVG or HTML with a script) must never be shown inline.
#include <string>
#include <string_view>

#include "http/context.h"

namespace eq::http {

// Types a browser only displays or hands to a viewer (pictures other than SVG, PDF, plain
// text, office files, archives, video), by the extension of the file's name, any case.
// Everything else, known or not, counts as active.
bool isPassiveType(std::string_view fileName);

// Answers the stored regular file `filePath` (ranges and conditional requests as Context::file)
// with "X-Content-Type-Options: nosniff"; an active type also goes out as a download named
// after the file ("Content-Disposition: attachment") inside a sandbox
// ("Content-Security-Policy: sandbox"). A picture keeps displaying in an <img> element, which
// ignores both. Returns false after a 404.
bool serveStored(Context& c, const std::string& filePath);

}  // namespace eq::http
