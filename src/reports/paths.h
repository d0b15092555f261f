#pragma once
// Folder checks of the report writers. Their diagnostics go to standard error as plain lines.
#include <string>

namespace eq::reports {

// true when something exists at the path; false with an empty error when nothing does;
// false with the error text when the test itself fails.
bool PathExists(const std::string& path, std::string& error);

// Makes sure the directory exists: when the test fails prints "exist err <error>"; when the
// path does not exist (or its test failed) creates that one directory (not its parents) with
// mode 0777 (less the umask), printing "Mkdir err <error>" on failure. Returns the creation's
// error text, "" when all is well.
std::string PathCheck(const std::string& path);

}  // namespace eq::reports
