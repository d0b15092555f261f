#pragma once
// Removing stored documents and pictures. Identical content shares one stored file, so a file
// is deleted only when no other row still refers to it.
#include <string>

#include "json/json.h"
#include "views/reply.h"

namespace eq::views {

// RemovePicByName: runs the named SQL `name` with `params` (each element as text); after it
// succeeded, removes the picture and its thumbnail named by `picname` (sub-folder "/" stored
// name, relative to the picture and thumbnail folders) unless another eq_pic row still refers
// to them. A name without named SQL answers "ok" with null data and removes nothing; a
// catalogue that cannot be read answers "fail" with its error. The reference count and the
// removal wait for an upload of the same file that has not yet added its row.
DocsReply removePicture(const std::string& name, const std::string& picname,
                        const json::Json& params);

// RemoveFileByName: in one transaction deletes the eq_doc row `id` and, unless another row
// refers to the same file, the file; a file that cannot be removed rolls the row back. Like
// removePicture, it waits for an upload of the same file that has not yet added its row.
DocsReply removeDocument(const std::string& id);

}  // namespace eq::views
