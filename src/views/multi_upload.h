#pragma once
// UploadFiles: several files of the field "upload", each stored under the last element of its
// client name in the folder "received/" below the base folder (never the process's working
// folder, where a file named like the executable or a config file would replace it).
#include <optional>
#include <vector>

#include "http/context.h"
#include "views/reply.h"

namespace eq::views {

// The files in order; the first failure answers "导入对象失败" (code 10010) with its reason,
// files stored before it stay. After the last file: "upload successful \n". No files: nullopt
// (the request gets no body).
std::optional<DocsReply> storeReceivedFiles(const std::vector<http::UploadedFile>& files);

}  // namespace eq::views
