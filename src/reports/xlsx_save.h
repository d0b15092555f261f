#pragma once
// Writes a workbook of the sheet model to .xlsx (libxlsxwriter). A save never writes the target
// itself: the workbook goes to a temporary file beside it, which publish() renames over the
// target, so a reader of the target always finds one whole workbook and a failed save keeps
// the previous one.
#include <stdexcept>
#include <string>

#include "reports/sheet_model.h"

namespace eq::reports {

class SaveError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A workbook written to a temporary file in its target's folder. Removed when the object ends
// unless published.
class SavedFile final {
public:
    SavedFile(std::string tempPath, std::string target)
        : temp_(std::move(tempPath)), target_(std::move(target)) {}
    SavedFile(SavedFile&& o) noexcept;
    SavedFile& operator=(SavedFile&& o) noexcept;
    ~SavedFile();

    const std::string& tempPath() const { return temp_; }
    const std::string& target() const { return target_; }
    // Renames the temporary file over the target; throws SaveError when that fails.
    void publish();

private:
    std::string temp_;
    std::string target_;
    bool published_ = false;
};

// Writes the workbook to a new temporary file (ending in ".xlsx") in the folder of `target`.
// Throws SaveError with the reason when the file cannot be made or written.
SavedFile writeXlsx(const Workbook& workbook, const std::string& target);

// Writes and publishes at once.
void saveXlsx(const Workbook& workbook, const std::string& target);

}  // namespace eq::reports
