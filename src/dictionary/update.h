#pragma once
// The engine's structure update and import (update.cpp), as engine.cpp sends
// them, and the seam through which tests stop an update at a given step.

#include <functional>
#include <string_view>

#include "dictionary/model.h"

namespace lk::dictionary {

// StructureUpdate(file or table name, force flag).
void structureUpdate(Engine& e, const Value& file, const Value& force);
// Compare: the two structures describe the same table ("__" fields left out,
// memo lengths ignored, rows in order).
bool compareStructures(const Value& a, const Value& b);
// Import(source file name or work-area number) into the current work area.
void importInto(Engine& e, const Value& source);

// Tests only: called with the name of each step a structure update reaches
// ("import", "durable", "backup", "memo", "data", "committed"); an empty
// function removes the hook.
void setStructureUpdateHook(std::function<void(std::string_view step)> hook);

}  // namespace lk::dictionary
