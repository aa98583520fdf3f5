#pragma once
// Shared between the files of this folder only.

namespace lk::gui {
// USER32, GDI32, UXTHEME and SHLWAPI.
void registerUser32();
}  // namespace lk::gui
