#pragma once
// Settings that name one choice out of several (the proxy, the folders, the update
// source, what happens to the report): the settings dialog shows each as a group of
// radio buttons, of which exactly one is selected.

class IUpdaterConfigurationModel;

// Leaves exactly one flag of each choice set: of several set, the one the run follows
// (a proxy of one's own, one's own folders, one's own source, the size limit), or, when none is,
// the choice the programs act on without one (automatic proxy detection, the
// program's own folders, the vendor's servers, a report left whole). Only for what
// the settings dialog shows: the settings a run uses keep what the file holds.
// Only flags that change notify.
void settleExclusiveChoices(IUpdaterConfigurationModel* model);
