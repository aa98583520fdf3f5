#pragma once
// Shared between the files of this folder only: the system DLL modules it gives.

namespace lk::win {
void registerKernel32();
void registerAdvapi32();
void registerShell32();  // SHELL32 and URL
}  // namespace lk::win
