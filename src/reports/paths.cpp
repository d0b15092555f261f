/*
 * Tests whether a path exists and creates a directory where none is found, reporting faults as
 * text.
 */
#include "reports/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace eq::reports {

bool PathExists(const std::string& path, std::string& error) {
    error.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    // Only ENOENT counts as absence; EACCES, for instance, ends as an error.
    if (errno == ENOENT) return false;
    error = "stat " + path + ": " + std::strerror(errno);
    return false;
}

std::string PathCheck(const std::string& path) {
    std::string error;
    const bool exists = PathExists(path, error);
    if (!error.empty()) std::cerr << "exist err " << error << std::endl;
    // A failed test also gives false, so mkdir still runs and decides the result.
    if (exists) return {};
    if (::mkdir(path.c_str(), 0777) != 0) {
        std::string err = "mkdir " + path + ": " + std::strerror(errno);
        std::cerr << "Mkdir err " << err << std::endl;
        return err;
    }
    return {};
}

}  // namespace eq::reports
