/*
 * Turns a page index and size into a row offset and page number, answering the 64-bit maximum
 * where a positive page would overflow.
 */
#include "db/paging.h"

#include <limits>

namespace eq::db {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::int64_t rowOffset(std::int64_t page, std::int64_t size) {
    if (size <= 0 || page <= 0) return page;
    return page > kMax / size ? kMax : page * size;
}

std::int64_t pageNumber(std::int64_t page, std::int64_t size) {
    if (size > 0 && page > 0) return page == kMax ? kMax : page + 1;
    return ceilDiv(page + 1, size);  // page <= 0 here: the offset is the page itself
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    if (b <= 0) return 0;
    // Division truncates toward zero, so only a positive inexact quotient is raised: 7/2 gives 4,
    // -7/2 gives -3.
    return a / b + (a % b != 0 && ((a < 0) == (b < 0)) ? 1 : 0);
}

}  // namespace eq::db
