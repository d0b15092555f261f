#pragma once
// Reading stored documents and pictures: by plain name below the document folder, or by the
// id of their eq_doc / eq_pic row. Every path stays inside its folder; what is missing answers
// 404 "404 page not found".
#include <string>

#include "http/context.h"

namespace eq::views {

// Serves the existing regular file that `relative` names inside `folder` (ranges and
// conditional requests honoured by the file answer) as http::serveStored delivers stored files;
// 404 otherwise. Returns false after a 404.
bool serveStoredFile(http::Context& c, const std::string& folder, const std::string& relative);

// The documents of the route value :filename.
void serveRawDocument(http::Context& c, const std::string& filename);
// The document of eq_doc row `id`.
void serveDocumentById(http::Context& c, const std::string& id);
// The full-size picture of eq_pic row `id`.
void servePictureById(http::Context& c, const std::string& id);
// The thumbnail of eq_pic row `id`; the full-size picture when the thumbnail is missing.
void serveThumbnailById(http::Context& c, const std::string& id);

}  // namespace eq::views
