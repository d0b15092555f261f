/*
 * Joins the folder paths as plain text, adding no separator, so CurrentPath must end with one.
 */
#include "views/doc_folders.h"

#include "config/settings.h"

namespace eq::views {

DocFolders docFolders() {
    const auto& s = config::settings();
    return {s.CurrentPath + s.app.FileSavePath, s.CurrentPath + s.app.ImageSavePath,
            s.CurrentPath + s.app.ThumbnailSavePath, s.CurrentPath + "received/"};
}

}  // namespace eq::views
