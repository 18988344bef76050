#pragma once

// Registers the compiled-in images. They live in a static library, whose
// resource initialiser the linker would otherwise leave out. Safe to call
// more than once.
void initUiResources();
