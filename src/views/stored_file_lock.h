#pragma once
// One stored file at a time: an upload writes its file before the record statement adds the
// row that refers to it, and a removal deletes a file once no row refers to it. Without this
// lock a removal of the last old row could count the references between the two steps of an
// upload of the same content and delete the file that the new row is about to name.
#include <cstddef>
#include <string>

#include "views/record_statement.h"

namespace eq::views {

class StoredFileLock final {
public:
    // Waits while another upload or removal holds the stored file `relative` (sub-folder "/"
    // stored name, as below the picture or document folder) of that kind.
    StoredFileLock(StoredKind kind, const std::string& relative);
    ~StoredFileLock();
    StoredFileLock(const StoredFileLock&) = delete;
    StoredFileLock& operator=(const StoredFileLock&) = delete;

    // Uploads and removals waiting now for a file that another one holds (for tests).
    static std::size_t waiting();

private:
    std::string key_;
};

}  // namespace eq::views
