/*
 * Serves pushes started by request: EasSync makes one from the body, EasBatch goes through the
 * waiting parts with PartBatch. Both end in EASBillSync, whose empty result means success and
 * whose text becomes the answer or a console line.
 */
#include "erp/eas/handlers.h"

#include <iostream>
#include <limits>

#include "db/handles.h"
#include "erp/eas/push.h"
#include "http/envelope.h"
#include "log/log.h"

namespace eq::erp::eas {

void EasSync(http::Context& c) {
    int typeIn = 0;
    std::string billCode;
    if (const auto body = c.jsonBody(); body && body->is_object()) {
        if (const auto it = body->find("typeIn"); it != body->end()) {
            // The library counts unsigned numbers as integers too, so they get their own branch
            // and range check: 4294967297 leaves typeIn at 0, where a plain cast would give 1.
            if (it->is_number_integer() && !it->is_number_unsigned()) {
                const auto v = it->get<std::int64_t>();
                if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
                    typeIn = static_cast<int>(v);
                }
            } else if (it->is_number_unsigned()) {
                const auto v = it->get<std::uint64_t>();
                if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                    typeIn = static_cast<int>(v);
                }
            }
        }
        if (const auto it = body->find("billCode"); it != body->end()) {
            billCode = interfacetostringv2(*it);
        }
    }
    EQ_ERROR("EasSync  date: ", typeIn, billCode);
    // The code goes on as text even when it was sent as a number, and statue "1" lets a part (type
    // 5) through.
    const auto err = EASBillSync(typeIn, json::Json(billCode), "1");
    const http::Answer a{c};
    if (err) {
        EQ_ERROR("EasSync  err: ", *err);
        a.Response(200, http::code::ERROR, *err);
        return;
    }
    a.Response(200, http::code::SUCCESS, "成功");
}

BatchResult PartBatch() {
    BatchResult out;
    std::vector<std::string> ids;
    try {
        const db::ResultSet rs =
            db::dao().query("SELECT id FROM parts WHERE issync = 0 AND statue = 1");
        for (const auto& row : rs.rows) ids.push_back(row.at(0).toText());
    } catch (const std::exception& e) {
        console::stdoutLine("", e.what());
        out.error = e.what();
        return out;
    }
    for (const auto& id : ids) {
        // One failed part does not stop the rest; its issync stays 0, so a later batch can take it
        // up again.
        if (const auto err = EASBillSync(5, json::Json(id), "1")) {
            console::stdoutLine("", *err);
        } else {
            ++out.count;
        }
    }
    return out;
}

void EasBatch(http::Context& c) {
    const BatchResult r = PartBatch();
    if (r.count > 0) {
        c.json(200, r.count);
    } else if (r.error) {
        c.json(500, *r.error);
    } else {
        c.status(500);
    }
}

}  // namespace eq::erp::eas
