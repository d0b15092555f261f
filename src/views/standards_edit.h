#pragma once
// Editing one grid row of the equipment or part standards for all its pastures at once, in one
// transaction, through the procedures add_equipment_standard and add_part_standard.
#include <string>

#include "http/context.h"
#include "json/json.h"

namespace eq::views {

enum class EditOutcome { Saved, Duplicate, Failed };

struct EditResult final {
    EditOutcome outcome = EditOutcome::Saved;
    std::string error;  // Failed: the text the client sees
};

// name "partStandard" edits part standards, any other name equipment standards; check
// "insert", "update" or "delete" (anything else changes nothing). Commits before it returns
// Saved; every other outcome leaves the tables as they were.
EditResult editStandards(const std::string& name, const std::string& check,
                         const json::Json& param);

// POST /data/updateAndInster {"name", "check", "param"}.
void UpdateAndInsert(http::Context& c);

}  // namespace eq::views
