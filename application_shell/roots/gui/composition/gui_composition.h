#pragma once

class QNimbleContainer;

// The graphical program's composition root: what both programs register
// (program_services.h), then the views, presenters and the updates scheduler.
// Fills the container before anything is resolved.
void registerServices(QNimbleContainer* container);
