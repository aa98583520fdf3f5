#pragma once
// What the files of this folder share and nobody else uses.

#include "host/rdd/area/work_area.h"
#include "host/value/value.h"

namespace lk::rdd {

// Defines DBFNTX and FOXCDX (once).
void defineDbfEngines();
// Makes compiled expressions read and assign fields of the thread's areas.
void installFieldScope();
// DBIMPORT's work on the destination area (see import.cpp).
Value importRecords(WorkArea& dest, Args args);

}  // namespace lk::rdd
