#pragma once

// Registers the compiled-in icons and backgrounds. They are registered already when the
// program is loaded; a repeat has no effect.
void initialiseGuiResources();
