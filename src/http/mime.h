#pragma once
#include <string>

namespace eq::http {
// Content type by file extension (application/octet-stream when unknown).
std::string contentTypeFor(const std::string& path);
}  // namespace eq::http
