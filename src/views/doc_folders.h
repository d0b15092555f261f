#pragma once
// The folders of stored documents, pictures and thumbnails below the base folder.
#include <string>

namespace eq::views {

struct DocFolders final {
    std::string documents;   // base folder + FileSavePath
    std::string pictures;    // base folder + ImageSavePath
    std::string thumbnails;  // base folder + ThumbnailSavePath
    std::string received;  // base folder + "received/": the multi-file uploads, served by no route
};

// From the settings loaded at start-up.
DocFolders docFolders();

}  // namespace eq::views
