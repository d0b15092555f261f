#pragma once
// Static front-end files below the base folder.
#include <string>
#include <vector>

#include "http/router.h"

namespace eq::http {

// Registers the static routes (GET and HEAD): /static/*, /datas/*, /, /favicon.ico,
// /myMap.json, /file/*, /uploads/* below basePath.
void registerStaticRoutes(Router& router, const std::string& basePath);

// GET+HEAD `prefix/*filepath` serving files below folder (no listings, no "..").
// stored: the folder holds files that users stored, delivered by serveStored (stored_files.h);
// excluded: first path segments not served.
void staticFolder(Router& router, const std::string& prefix, const std::string& folder,
                  bool stored = false, std::vector<std::string> excluded = {});
void staticFile(Router& router, const std::string& path, const std::string& file);

}  // namespace eq::http
