#pragma once
// Page arithmetic of the paged reads: a 0-based page index and a page size give the row offset
// of the limit clause and the page number answered. Client values reach it unchecked, so no
// step may overflow.
#include <cstdint>

namespace eq::db {

// page·size when both are positive, otherwise page itself. A product beyond the 64-bit range
// lies past the last row of any table: the largest offset stands for it (the database accepts
// it and finds no row), so that page is empty like any page beyond the end.
std::int64_t rowOffset(std::int64_t page, std::int64_t size);

// (row offset + 1) / size rounded up: page + 1 for a paged offset (the largest number when
// that does not fit), taken from the page so that the offset need not be exact.
std::int64_t pageNumber(std::int64_t page, std::int64_t size);

// a / b rounded up; 0 when b is not positive.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b);

}  // namespace eq::db
