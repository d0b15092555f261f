/*
 * Starts libvips at most once per process and keeps the outcome for later callers.
 */
#include "views/image_library.h"

#include <vips/vips.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace eq::views {

void startImageLibrary(const char* argv0) {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [argv0] {
        if (VIPS_INIT(argv0 != nullptr ? argv0 : "eqserver") != 0) {
            // The once flag counts as done even after a failure, so later calls throw this same
            // text without a retry.
            failure = vips_error_buffer();
            vips_error_clear();
            return;
        }
        vips_block_untrusted_set(TRUE);
        vips_cache_set_max(0);
    });
    if (!failure.empty()) throw std::runtime_error("image library: " + failure);
}

}  // namespace eq::views
